// The permission-state file's reader: every form it accepts and every form it refuses.
#include "permission_file/permission_reader.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::permission_file::read_persisted_permission_state;

struct Accepted {
  const char* name;
  std::string text;
  bool granted;
};

TEST(PermissionReader, AcceptsTheRecordInItsForms) {
  const std::vector<Accepted> rows = {
      {"written by the system", R"({"systemAudioGranted":true})", true},
      {"false", R"({"systemAudioGranted":false})", false},
      {"further key with an array value", R"({"systemAudioGranted":false,"more":[1,{"a":null}]})", false},
      {"further key first", R"({"x":"y","systemAudioGranted":true})", true},
      {"same name deeper down", R"({"o":{"systemAudioGranted":1},"systemAudioGranted":true})", true},
      {"positional true", "[true]", true},
      {"positional false", "[false]", false},
      {"line break after", "{\"systemAudioGranted\":true}\n", true},
      {"blanks around and inside", " \t\r\n{ \"systemAudioGranted\" : true }  \r\n", true},
  };
  for (const auto& row : rows) {
    auto granted = read_persisted_permission_state(row.text);
    ASSERT_TRUE(granted) << row.name << ": " << granted.error();
    EXPECT_EQ(*granted, row.granted) << row.name;
  }
}

struct Refused {
  const char* name;
  std::string text;
  const char* says;  // part of the description
};

TEST(PermissionReader, RefusesEverythingElseWithADescription) {
  const std::vector<Refused> rows = {
      {"empty file", "", "parse error"},
      {"blanks only", " \n\t", "parse error"},
      {"empty object", "{}", "missing field `systemAudioGranted`"},
      {"only other keys", R"({"x":true})", "missing field `systemAudioGranted`"},
      {"empty array", "[]", "invalid length 0"},
      {"two booleans", "[true,false]", "invalid length"},
      {"null value", R"({"systemAudioGranted":null})", "invalid type: null"},
      {"number value", R"({"systemAudioGranted":1})", "invalid type: an integer"},
      {"string value", R"({"systemAudioGranted":"true"})", "invalid type: a string"},
      {"object value", R"({"systemAudioGranted":{}})", "invalid type: a map"},
      {"named twice", R"({"systemAudioGranted":true,"systemAudioGranted":true})", "duplicate field"},
      {"positional null", "[null]", "invalid type: null"},
      {"positional array", "[[true]]", "invalid type: a sequence"},
      {"bare true", "true", "invalid type: a boolean"},
      {"bare null", "null", "invalid type: null"},
      {"bare number", "27", "invalid type: an integer"},
      {"bare string", R"("systemAudioGranted")", "invalid type: a string"},
      {"text after the value", R"({"systemAudioGranted":true}x)", "parse error"},
      {"second value", R"({"systemAudioGranted":true} {})", "parse error"},
      {"cut short", R"({"systemAudioGranted":true)", "parse error"},
      {"trailing comma", R"({"systemAudioGranted":true,})", "parse error"},
      {"broken skipped value", R"({"a":tru,"systemAudioGranted":true})", "parse error"},
      {"form feed is no blank", "\f{\"systemAudioGranted\":true}", "parse error"},
      {"comment", "{\"systemAudioGranted\":true}//", "parse error"},
  };
  for (const auto& row : rows) {
    auto granted = read_persisted_permission_state(row.text);
    ASSERT_FALSE(granted) << row.name << " was accepted";
    EXPECT_NE(granted.error().find(row.says), std::string::npos) << row.name << ": " << granted.error();
  }
}

}  // namespace
