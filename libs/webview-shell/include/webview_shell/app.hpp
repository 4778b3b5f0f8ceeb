#pragma once
// The application: a GtkApplication with windows by label, the command bridge, app-wide events,
// menus, managed state, plugins and the run loop. Nothing in here knows the product it hosts.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "webview_shell/json.hpp"
#include "webview_shell/window.hpp"

namespace webview_shell {

struct AppContext;
struct Invoke;
class Menu;
class Plugin;

namespace detail {
struct AppCore;
struct Internals;
}  // namespace detail

struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RunEvent {
  enum class Kind { Ready, Reopen, Opened, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  bool has_visible_windows = false;  // Reopen
  std::vector<std::string> urls;     // Opened
  int exit_code = 0;                 // Exit
};

// A close request; a window-event handler may prevent it.
class CloseRequest {
 public:
  void prevent_close() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
  Kind kind = Kind::CloseRequested;
  CloseRequest* close_request = nullptr;  // CloseRequested only
};

struct MenuEvent {
  std::string id;
};

class App;
using CommandHandler = std::function<bool(Invoke&)>;  // true: handled (answered now or later)
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;
using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// The application handle: cheap to copy, usable from any thread.
class App {
 public:
  std::optional<Window> get_window(const std::string& label) const;
  std::vector<Window> windows() const;
  // Registers the label at once and posts the creation to the main loop. Refuses a label that
  // still belongs to a window (a window whose close was requested keeps it until destroyed).
  std::expected<Window, std::string> build_window(const WindowOptions& config) const;

  // App-wide event to every web view that listens; never waits for the main thread. Emitted on
  // the main thread it reaches the pages at once; from another thread it is posted to the main
  // loop, so the events of one thread arrive in the order they were emitted.
  std::expected<void, std::string> emit(const std::string& event, const Json& payload) const;
  std::expected<void, std::string> emit_to(const std::string& label, const std::string& event,
                                           const Json& payload) const;

  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  const std::string& identifier() const;
  const std::string& name() const;
  const std::string& version() const;
  std::optional<Image> default_window_icon() const;

  // Runs `job` on the main thread and waits for it (at once when called there). Work posted
  // earlier, such as a close request, has been carried out when it returns. Never call it while
  // holding a lock that the main thread may wait for.
  void run_on_main_thread(const std::function<void()>& job) const;

  // Installs a menu bar; answers the one it replaces.
  std::expected<std::optional<Menu>, std::string> set_menu(const Menu& menu) const;
  void exit(int code) const;

  template <class T>
  void manage(std::shared_ptr<T> value) const {
    manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

 private:
  friend struct detail::Internals;
  explicit App(std::shared_ptr<detail::AppCore> core);

  void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

// A plugin adds page scripts and answers the commands "plugin:<name>|<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Called once when the application is built, with the context it is built from.
  virtual void configure(const AppContext&) {}
  // Called on the main thread for every admitted call of one of its commands. Answers false for
  // a command it does not know.
  virtual bool handle(Invoke& invoke) = 0;
  virtual void on_opened(App&, const std::vector<std::string>& /*urls*/) {}
};

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  // Trusts one certificate (PEM file) for one host besides the system's roots. For test builds.
  Builder& allow_tls_certificate(std::string host, std::string pem_file);

  std::expected<App, std::string> build(AppContext context);

 private:
  void manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<detail::AppCore> core_;
};

// Runs the event loop; does not return: the process exits with the loop's exit code. A command
// line that is not valid UTF-8 (a link handed over by a launch) is refused first: a message on
// standard error and exit status 2, nothing handed to a running instance.
[[noreturn]] void run(App app, RunEventHandler on_run_event);

// Runs on the X11 backend (an XWayland client on a Wayland session) unless the user has chosen a
// backend with GDK_BACKEND: windows can then place themselves and stay on top. Call before build.
void prefer_x11_backend();

// The process's command line, for the URIs a launch hands over. Call before run.
void set_process_arguments(int argc, char** argv);

// The bridge's error for a command whose managed state (`state_name`: "capture", …) was never
// registered with `manage`.
std::string state_not_managed(std::string_view command, std::string_view state_name);

// Ends the process after an error the application cannot go on from (a poisoned state lock):
// writes the message to standard error and exits with status 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace webview_shell
