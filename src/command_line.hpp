#pragma once
// The command line, read before anything opens the display: `--help` and `--version` answer
// without one, `--display` chooses the X display, and the rest (quillora: links) goes on to the
// application, which hands links to a running instance.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::command_line {

struct Parsed {
  enum class Action { Run, Help, Version, Invalid };
  Action action = Action::Run;
  std::optional<std::string> display;  // --display
  std::vector<std::string> forwarded;  // the program name and the links, for the application
  std::string error;                   // Invalid: what is wrong, without the program name
};

// Reads `args` (the program name first). The first of --help and --version decides; an unknown
// option or a --display without a value makes the line invalid.
Parsed parse(std::span<const std::string> args);

std::string help_text();
std::string version_text();  // "Quillora <version>"

// Acts on the process's command line: prints the help or the version and exits 0, or names the
// fault on standard error and exits 2; otherwise applies --display and hands the rest to the
// shell. Call first, before anything opens the display.
void apply(int argc, char** argv);

}  // namespace app_lib::command_line
