// The permission-state file's reader: every form it accepts and every form it refuses.
#include "permission_file/permission_reader.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::permission_file::read_persisted_permission_state;

// All bytes of a literal, NULs included (its final terminator aside).
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
  // The length comes from the array's type, less one for the terminator. Built from the pointer
  // alone, the string would end at its first NUL: the row with a NUL after the value would become
  // a valid record, and the one with a NUL before it an empty text.
  return std::string(text, N - 1);
}

struct Accepted {
  const char* name;
  std::string text;
  // The value the record holds, not whether it is accepted: a stored false is a successful read.
  bool granted;
};

// Two shapes count as the record: an object that has the field at its top level, at any position
// among other keys, and an array of exactly one boolean.
TEST(PermissionReader, AcceptsTheRecordInItsForms) {
  const std::vector<Accepted> rows = {
      {"written by the system", R"({"systemAudioGranted":true})", true},
      {"false", R"({"systemAudioGranted":false})", false},
      {"further key with an array value", R"({"systemAudioGranted":false,"more":[1,{"a":null}]})", false},
      {"further key first", R"({"x":"y","systemAudioGranted":true})", true},
      {"same name deeper down", R"({"o":{"systemAudioGranted":1},"systemAudioGranted":true})", true},
      {"field name written with an escape", R"({"systemAudio\u0047ranted":true})", true},
      {"positional true", "[true]", true},
      {"positional false", "[false]", false},
      {"line break after", "{\"systemAudioGranted\":true}\n", true},
      {"blanks around and inside", " \t\r\n{ \"systemAudioGranted\" : true }  \r\n", true},
      // A skipped value is only checked for its form, never converted.
      {"skipped number beyond double", R"({"x":1e400,"systemAudioGranted":true})", true},
      {"skipped numbers of every size",
       R"({"x":[-1e400,1e-400,123456789012345678901234567890],"systemAudioGranted":false})", false},
      {"skipped deep nesting",
       "{\"x\":" + std::string(2000, '[') + std::string(2000, ']') + ",\"systemAudioGranted\":true}", true},
      {"skipped escapes", R"({"x":"\"\\\/\b\f\n\r\t\u00e4\ud83d\ude00","systemAudioGranted":true})", true},
      {"skipped text in UTF-8", "{\"x\":\"Gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80\",\"systemAudioGranted\":true}", true},
  };
  for (const auto& row : rows) {
    auto granted = read_persisted_permission_state(row.text);
    // Stops at the first refused row, since there is no value to compare then; the reader's own
    // description goes into the failure message.
    ASSERT_TRUE(granted) << row.name << ": " << granted.error();
    EXPECT_EQ(*granted, row.granted) << row.name;
  }
}

// Only a fragment of the description is looked for, so a row fixes the kind of refusal and leaves
// the rest of the wording free.
struct Refused {
  const char* name;
  std::string text;
  const char* says;  // part of the description
};

// The descriptions fall into two groups. Text that is not one well-formed JSON value gives a parse
// error, even when the flaw lies in a skipped value or after a complete record. Well-formed JSON
// that is not the record is told apart by its fault: a missing or duplicate field, a wrong type or
// a wrong length.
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
      {"named twice, once with an escape", R"({"systemAudioGranted":true,"\u0073ystemAudioGranted":true})",
       "duplicate field"},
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
      // Only blanks, tabs, line feeds and carriage returns may surround the value.
      {"NUL after the value", bytes("{\"systemAudioGranted\":true}\0"), "parse error"},
      {"NUL and text after the value", bytes("{\"systemAudioGranted\":true}\0{\"systemAudioGranted\":false}"),
       "parse error"},
      {"NUL before the value", bytes("\0{\"systemAudioGranted\":true}"), "parse error"},
      {"NUL inside a skipped string", bytes("{\"x\":\"a\0b\",\"systemAudioGranted\":true}"), "parse error"},
      {"byte-order mark before the value", "\xef\xbb\xbf{\"systemAudioGranted\":true}", "parse error"},
      {"byte-order mark after the value", "{\"systemAudioGranted\":true}\xef\xbb\xbf", "parse error"},
      {"no-break space before the value", "\xc2\xa0{\"systemAudioGranted\":true}", "parse error"},
      {"vertical tab after the value", "{\"systemAudioGranted\":true}\v", "parse error"},
      // A skipped value must still be well-formed.
      {"skipped number with a leading zero", R"({"x":01,"systemAudioGranted":true})", "parse error"},
      {"skipped number without digits", R"({"x":-,"systemAudioGranted":true})", "parse error"},
      {"skipped number ending in a point", R"({"x":1.,"systemAudioGranted":true})", "parse error"},
      {"skipped number with an empty exponent", R"({"x":1e+,"systemAudioGranted":true})", "parse error"},
      {"skipped NaN", R"({"x":NaN,"systemAudioGranted":true})", "parse error"},
      {"skipped bad escape", R"({"x":"\x41","systemAudioGranted":true})", "parse error"},
      {"skipped short unicode escape", R"({"x":"\u00e","systemAudioGranted":true})", "parse error"},
      {"skipped raw line break in a string", "{\"x\":\"a\nb\",\"systemAudioGranted\":true}", "parse error"},
      {"skipped invalid UTF-8", "{\"x\":\"\xff\",\"systemAudioGranted\":true}", "parse error"},
      {"skipped overlong UTF-8", "{\"x\":\"\xc0\xaf\",\"systemAudioGranted\":true}", "parse error"},
      {"skipped unclosed nesting", "{\"x\":[[{},\"systemAudioGranted\":true}", "parse error"},
      {"single quotes", "{'systemAudioGranted':true}", "parse error"},
      {"key without quotes", "{systemAudioGranted:true}", "parse error"},
      {"capital True", R"({"systemAudioGranted":True})", "parse error"},
  };
  for (const auto& row : rows) {
    auto granted = read_persisted_permission_state(row.text);
    // Ends the test at the first row that was accepted, because the check below reads an error
    // that such a result does not have.
    ASSERT_FALSE(granted) << row.name << " was accepted";
    EXPECT_NE(granted.error().find(row.says), std::string::npos) << row.name << ": " << granted.error();
  }
}

}  // namespace
