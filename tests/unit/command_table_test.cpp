// The command table: dispatch by exact name; names it does not know stay unanswered for the
// bridge to answer.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "quillora_config/context.hpp"

namespace {

using webview_shell::Invoke;

// Calls command_table with hand-made invocations and watches two separate signals: the return
// value, which says whether the name was taken, and the responder, which stores its answer in a
// shared optional. An optional still empty means that no answer was given. The application behind
// the invocations manages no state, so a command that needs one must answer with an error. The
// tests read the optional right after the call without waiting, so an answer has to be there when
// command_table returns.
struct Answer {
  bool ok = false;
  // JSON text after a success, a plain message after a failure.
  std::string payload;
};

// An application built with nothing managed, once for all tests.
const webview_shell::App& unmanaged_app() {
  static const webview_shell::App app = [] {
    webview_shell::Builder builder;
    auto context = quillora::config::build_context(quillora::config::embedded_assets());
    if (!context) webview_shell::fatal("context: " + context.error());
    auto built = builder.build(std::move(*context));
    if (!built) webview_shell::fatal("build: " + built.error());
    return *built;
  }();
  return app;
}

// An invocation whose answer lands in `answer`.
Invoke call(const std::string& name, std::shared_ptr<std::optional<Answer>> answer) {
  // The lambda holds its own share of `answer`, so the optional exists for as long as the
  // responder can still write to it.
  return Invoke{name,
                nlohmann::json::object(),
                "main",
                "main",
                "https://example.invalid/",
                unmanaged_app(),
                webview_shell::Responder([answer](bool ok, std::string payload) {
                  *answer = Answer{ok, payload};
                })};
}

TEST(CommandTable, NamesOutsideTheTableAreNotHandledAndNotAnswered) {
  // The near misses cover the ways a loose lookup would go wrong: ignoring case, trimming a blank
  // at either end, and taking a shorter or a longer name for the real one.
  for (std::string name : {"Check_accessibility_permission", "check_accessibility_permission ",
                           " check_accessibility_permission", "check_accessibility", "check_accessibility_permissions",
                           "get_huddle_state", "acknowledge_huddle_prompt", "plugin:window|close", ""}) {
    auto answer = std::make_shared<std::optional<Answer>>();
    auto invoke = call(name, answer);
    EXPECT_FALSE(app_lib::command_table(invoke)) << '"' << name << '"';
    // Checked apart from the return value: an answer given here and the bridge's own would make
    // two for one invocation.
    EXPECT_FALSE(answer->has_value()) << '"' << name << '"';
  }
}

TEST(CommandTable, MainThreadRowsAnswerBeforeReturning) {
  struct Row {
    std::string name;
    // The result depends on the machine the test runs on, so a row lists the acceptable values
    // instead of one.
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

TEST(CommandTable, RowsWhoseStateWasNeverRegisteredAnswerWithAnError) {
  struct Row {
    std::string name;
    nlohmann::json args;
    std::string state;
  };
  const std::vector<Row> rows = {
      {"stop_capture", nlohmann::json::object(), "capture"},
      {"get_capture_state", nlohmann::json::object(), "capture"},
      {"get_capture_permission_state", nlohmann::json::object(), "capture"},
      {"set_huddle_detection_enabled", {{"enabled", true}}, "huddle"},
  };
  for (const auto& row : rows) {
    auto answer = std::make_shared<std::optional<Answer>>();
    auto invoke = call(row.name, answer);  // its application manages nothing
    // The switch gets a well-formed `enabled`, so its error can come from the missing state and
    // not from its arguments.
    invoke.args = row.args;
    // True although the command fails: the name is known, so the error is the command's own answer
    // and the bridge has nothing left to do.
    ASSERT_TRUE(app_lib::command_table(invoke)) << row.name;
    ASSERT_TRUE(answer->has_value()) << row.name;
    EXPECT_FALSE((*answer)->ok) << row.name;
    EXPECT_EQ((*answer)->payload,
              "state not managed for the command `" + row.name + "`: the " + row.state + " state was never registered")
        << row.name;
  }
}

}  // namespace
