// The command table: dispatch by exact name; names it does not know stay unanswered for the
// bridge to answer.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using webview_shell::Invoke;

struct Answer {
  bool ok = false;
  std::string payload;
};

// An invocation whose answer lands in `answer`.
Invoke call(const std::string& name, std::shared_ptr<std::optional<Answer>> answer) {
  return Invoke{name,
                nlohmann::json::object(),
                "main",
                "main",
                "https://example.invalid/",
                webview_shell::App(nullptr),
                webview_shell::Responder([answer](bool ok, std::string payload) { *answer = Answer{ok, payload}; })};
}

TEST(CommandTable, NamesOutsideTheTableAreNotHandledAndNotAnswered) {
  for (std::string name : {"Check_accessibility_permission", "check_accessibility_permission ",
                           " check_accessibility_permission", "check_accessibility", "check_accessibility_permissions",
                           "get_huddle_state", "acknowledge_huddle_prompt", "plugin:window|close", ""}) {
    auto answer = std::make_shared<std::optional<Answer>>();
    auto invoke = call(name, answer);
    EXPECT_FALSE(app_lib::command_table(invoke)) << '"' << name << '"';
    EXPECT_FALSE(answer->has_value()) << '"' << name << '"';
  }
}

TEST(CommandTable, MainThreadRowsAnswerBeforeReturning) {
  struct Row {
    std::string name;
    std::vector<nlohmann::json> allowed;
  };
  const std::vector<Row> rows = {
      {"check_accessibility_permission", {true, false}},
      {"request_accessibility_permission", {true, false}},
      {"check_microphone_permission", {"not_determined", "restricted", "denied", "authorized"}},
  };
  for (const auto& row : rows) {
    auto answer = std::make_shared<std::optional<Answer>>();
    auto invoke = call(row.name, answer);
    invoke.args = {{"extra", 1}};  // other keys are ignored
    ASSERT_TRUE(app_lib::command_table(invoke)) << row.name;
    ASSERT_TRUE(answer->has_value()) << row.name;
    EXPECT_TRUE((*answer)->ok) << row.name;
    auto value = nlohmann::json::parse((*answer)->payload);
    EXPECT_NE(std::find(row.allowed.begin(), row.allowed.end(), value), row.allowed.end())
        << row.name << " answered " << value;
  }
}

}  // namespace
