// The command line: read before the display is opened, so help and version need none.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "quillora_config/context.hpp"

namespace app_lib::command_line {
namespace {

using Action = Parsed::Action;
using Args = std::vector<std::string>;

// Checks the command line at two levels: a table of argument lists goes straight into parse, and
// the built application binary is run through a shell with both display variables removed. The
// table compares the action, display, forwarded arguments and error of a row with what parse
// returns. The process tests go through run_without_display, which hands back the exit status and
// both outputs, so they show what a parse result turns into: text on stdout with status 0, or a
// message on stderr with status 2.
struct Case {
  const char* name;
  Args args;  // after the program name
  Action action;
  // Stays without a value when no display was named, and also when the option came without one:
  // `--display=` must not leave an empty string here.
  std::optional<std::string> display;
  Args forwarded;  // after the program name
  std::string error;
};

// `--` ends the options. It is forwarded when an argument after it looks like an option, as in `--
// --help quillora:y`, and dropped in `-- quillora:y`, where nothing could be misread. Of help and
// version the first one given wins.
TEST(CommandLine, ReadsOptionsAndForwardsTheLinks) {
  const Case cases[] = {
      {"nothing", {}, Action::Run, {}, {}, {}},
      {"a link", {"quillora:notes/1"}, Action::Run, {}, {"quillora:notes/1"}, {}},
      {"help", {"--help"}, Action::Help, {}, {}, {}},
      {"short help", {"-h"}, Action::Help, {}, {}, {}},
      {"version", {"--version"}, Action::Version, {}, {}, {}},
      {"the first of help and version", {"--version", "--help"}, Action::Version, {}, {}, {}},
      {"help beside a link", {"quillora:x", "--help"}, Action::Help, {}, {"quillora:x"}, {}},
      {"display joined", {"--display=:7", "quillora:x"}, Action::Run, ":7", {"quillora:x"}, {}},
      {"display apart", {"--display", "host:1.0"}, Action::Run, "host:1.0", {}, {}},
      {"display without value", {"--display"}, Action::Invalid, {}, {}, "option '--display' requires an argument"},
      {"display empty", {"--display="}, Action::Invalid, {}, {}, "option '--display' requires an argument"},
      {"unknown option", {"--verbose"}, Action::Invalid, {}, {}, "unrecognized option '--verbose'"},
      {"unknown short option", {"-x"}, Action::Invalid, {}, {}, "unrecognized option '-x'"},
      {"after the end of options", {"--", "--help", "quillora:y"}, Action::Run, {}, {"--", "--help", "quillora:y"}, {}},
      {"end of options before links only", {"--", "quillora:y"}, Action::Run, {}, {"quillora:y"}, {}},
  };
  for (const auto& c : cases) {
    Args args = {"/usr/bin/quillora"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Parsed parsed = parse(args);
    EXPECT_EQ(parsed.action, c.action) << c.name;
    EXPECT_EQ(parsed.display, c.display) << c.name;
    // parse keeps the program name as the first forwarded argument, so the expected list starts
    // with it too.
    Args forwarded = {"/usr/bin/quillora"};
    forwarded.insert(forwarded.end(), c.forwarded.begin(), c.forwarded.end());
    if (c.action != Action::Invalid) {
      EXPECT_EQ(parsed.forwarded, forwarded) << c.name;
    }
    EXPECT_EQ(parsed.error, c.error) << c.name;
  }
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the application binary with `args` and no display at all; collects both outputs. (ctest runs
// each case in a process of its own, side by side: each has its own file.)
Outcome run_without_display(const std::string& args) {
  // popen hands back one stream, here stdout, so stderr goes to a file that is read afterwards.
  const std::string err_file = ::testing::TempDir() + "/command_line." + std::to_string(getpid()) + ".stderr";
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(QUILLORA_APP_BINARY) + " " + args + " 2>" + err_file;
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.out.append(buffer.data(), n);
  // pclose waits for the command to end, so the stderr file is complete before it is opened below.
  int status = pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit; otherwise the status is -1, as it is when
  // popen fails.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (FILE* err = std::fopen(err_file.c_str(), "r")) {
    while ((n = fread(buffer.data(), 1, buffer.size(), err)) > 0) outcome.err.append(buffer.data(), n);
    std::fclose(err);
  }
  std::remove(err_file.c_str());
  return outcome;
}

TEST(CommandLineOfTheApplication, HelpAndVersionNeedNoDisplay) {
  auto help = run_without_display("--help");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out, help_text());
  // The comparison above would hold for an empty text too; this one makes sure the help names the
  // display option.
  EXPECT_NE(help.out.find("--display=DISPLAY"), std::string::npos);
  EXPECT_EQ(help.err, "");

  auto version = run_without_display("--version");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "Quillora " + std::string(quillora::config::version()) + "\n");
  EXPECT_EQ(version.err, "");
}

TEST(CommandLineOfTheApplication, AnUnknownOptionIsAUsageError) {
  auto wrong = run_without_display("--frobnicate");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "quillora: unrecognized option '--frobnicate'\nTry 'quillora --help' for more information.\n");
}

}  // namespace
}  // namespace app_lib::command_line
