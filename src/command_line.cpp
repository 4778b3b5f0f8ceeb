/*
 * Splits the process's arguments into what is settled here (help, version, display) and what the
 * application receives. parse only builds a Parsed value and touches nothing outside it, while
 * apply carries the result out by printing and exiting, or by setting DISPLAY and passing on the
 * remaining arguments. DISPLAY has to be set before a display is opened, hence apply comes first
 * in the process.
 */
#include "command_line.hpp"

#include <cstdio>
#include <cstdlib>

#include "quillora_config/context.hpp"
#include "webview_shell/app.hpp"

namespace app_lib::command_line {
namespace {

constexpr std::string_view kDisplayOption = "--display";

// Help and version end the process: 0 once their text is out, 1 if it could not be written.
[[noreturn]] void print_and_exit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // Standard output may be buffered, so a write error such as a full disk can surface only at the
  // flush, whose result picks the exit status.
  std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}

}  // namespace

Parsed parse(std::span<const std::string> args) {
  Parsed parsed;
  // The first forwarded entry is a program name even for an empty argument list, and the loop
  // below starts after it.
  parsed.forwarded.push_back(args.empty() ? std::string("quillora") : args.front());
  bool options_ended = false;
  bool separator_forwarded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The empty check must come before front(), which is undefined on an empty string. A lone "-"
    // counts as an ordinary argument.
    if (options_ended || arg.empty() || arg.front() != '-' || arg == "-") {
      // After "--" a link may start with "-": the application's own parser needs the "--" then.
      if (options_ended && arg.starts_with("-") && !separator_forwarded) {
        // Inserted once, just before the first argument that needs it: "-- a -b -c" forwards "a",
        // "--", "-b", "-c", while "-- a" forwards only "a".
        parsed.forwarded.push_back("--");
        separator_forwarded = true;
      }
      parsed.forwarded.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      // Reading goes on after this, so "--help --version" stays Help, but "--help --bogus" ends as
      // Invalid.
      if (parsed.action == Parsed::Action::Run) parsed.action = Parsed::Action::Help;
    } else if (arg == "--version") {
      if (parsed.action == Parsed::Action::Run) parsed.action = Parsed::Action::Version;
    } else if (arg == kDisplayOption || arg.starts_with(std::string(kDisplayOption) + "=")) {
      std::string value;
      if (arg == kDisplayOption) {
        if (i + 1 >= args.size()) {
          parsed.action = Parsed::Action::Invalid;
          parsed.error = "option '--display' requires an argument";
          return parsed;
        }
        // Takes the next argument whatever it looks like and steps over it, so the loop does not
        // read it a second time.
        value = args[++i];
      } else {
        // The added 1 skips the "=": "--display=:1" gives ":1".
        value = arg.substr(kDisplayOption.size() + 1);
      }
      if (value.empty()) {
        parsed.action = Parsed::Action::Invalid;
        parsed.error = "option '--display' requires an argument";
        return parsed;
      }
      // When the option is repeated, the last value wins.
      parsed.display = value;
    } else {
      parsed.action = Parsed::Action::Invalid;
      parsed.error = "unrecognized option '" + arg + "'";
      return parsed;
    }
  }
  return parsed;
}

std::string help_text() {
  return R"(Usage: quillora [OPTION...] [quillora:LINK...]

The Quillora desktop companion: the Quillora web app in windows of its own, meeting notes
transcribed on this computer, and Slack huddle detection. A quillora: link goes to the web app;
while Quillora runs, a further start hands its links to the running instance.

Options:
  -h, --help             show this help and exit
      --version          show the version and exit
      --display=DISPLAY  the X display to use (instead of $DISPLAY)

Environment:
  SPDLOG_LEVEL           diagnostic records on standard error: a level (trace, debug, info,
                         warn, error, critical, off) for every logger, or LOGGER=LEVEL pairs
                         separated by commas, such as app_lib::huddle=debug
  QUILLORA_WHISPER_LOG   "all" shows every log line of whisper.cpp (by default the voice
                         detector's and the no-GPU notices are left out)
  GDK_BACKEND            the windowing backend; by default x11 (XWayland on a Wayland session)

Errors that the web app is told are written to standard error as well. See quillora(1).
)";
}

std::string version_text() { return "Quillora " + std::string(quillora::config::version()); }

void apply(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Parsed parsed = parse(args);
  switch (parsed.action) {
    // No break is needed here or in the next two cases, since each of them ends the process.
    case Parsed::Action::Help: print_and_exit(help_text());
    case Parsed::Action::Version: print_and_exit(version_text() + "\n");
    case Parsed::Action::Invalid:
      std::fprintf(stderr, "quillora: %s\nTry 'quillora --help' for more information.\n", parsed.error.c_str());
      std::exit(2);
    case Parsed::Action::Run: break;
  }
  // GDK's X11 backend opens the display that DISPLAY names.
  if (parsed.display) setenv("DISPLAY", parsed.display->c_str(), 1);
  std::vector<char*> forwarded;
  // The loop variable must be a reference: data() of a copy would dangle after each round.
  // `parsed.forwarded` must not change while these pointers are in use.
  for (auto& arg : parsed.forwarded) forwarded.push_back(arg.data());
  webview_shell::set_process_arguments(static_cast<int>(forwarded.size()), forwarded.data());
}

}  // namespace app_lib::command_line
