// The application handle, the builder and the run loop.
#include "webview_shell/app.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

#include "core.hpp"
#include "main_queue.hpp"
#include "modules.hpp"
#include "webview_shell/private_folder.hpp"

namespace webview_shell {

using detail::AppCore;

// ---- App ---------------------------------------------------------------------------------------

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

// Finds a window as soon as build_window has registered it, which can be before its native window
// exists.
std::optional<Window> App::get_window(const std::string& label) const {
  auto rec = core_->find(label);
  if (!rec) return std::nullopt;
  return detail::Internals::window(core_, rec);
}

std::vector<Window> App::windows() const {
  std::vector<Window> out;
  std::lock_guard lock(core_->windows_lock);
  for (auto& [label, rec] : core_->windows) out.push_back(detail::Internals::window(core_, rec));
  return out;
}

// Registers the record first and creates the native window second. On the main thread the native
// window is created before this returns; from any other thread creation is only queued, and the
// handle comes back ahead of it.
std::expected<Window, std::string> App::build_window(const WindowOptions& options) const {
  if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
  auto record = std::make_shared<detail::WindowRecord>(options);
  {
    // Check and insert share one lock, so of two threads asking for the same label one gets the
    // error. The lock ends before creation, which may run on this very thread, where taking the
    // non-recursive mutex again would deadlock.
    std::lock_guard lock(core_->windows_lock);
    if (core_->windows.contains(options.label))
      return std::unexpected("a window with the label `" + options.label + "` already exists");
    core_->windows.emplace(options.label, record);
  }
  auto core = core_;
  // Holds both shared pointers by value, because a queued creation can run after this call has
  // returned.
  auto create = [core, record] { detail::create_native_window(*core, record); };
  if (detail::on_main_thread()) create();
  else detail::post_to_main(create);
  return detail::Internals::window(core_, record);
}

std::expected<void, std::string> App::emit(const std::string& event, const Json& payload) const {
  if (!detail::valid_event_name(event)) return std::unexpected("invalid event name " + event);
  detail::emit_event(*core_, event, payload, nullptr);
  return {};
}

// Success means only that the event name was valid; a label that no window has is not reported
// here.
std::expected<void, std::string> App::emit_to(const std::string& label, const std::string& event,
                                              const Json& payload) const {
  if (!detail::valid_event_name(event)) return std::unexpected("invalid event name " + event);
  detail::emit_event(*core_, event, payload, &label);
  return {};
}

// Only puts the path together; the folder itself is made in create_web_context.
std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
  const std::string& id = core_->context->config.identifier;
  if (id.empty()) return std::unexpected(std::string("the application has no identifier"));
  return std::filesystem::path(g_get_user_data_dir()) / id;
}

const std::string& App::identifier() const { return core_->context->config.identifier; }
const std::string& App::name() const { return core_->context->config.product_name; }
const std::string& App::version() const { return core_->context->config.version; }

std::optional<Image> App::default_window_icon() const {
  const Icon& icon = core_->context->default_window_icon;
  if (icon.rgba.empty()) return std::nullopt;
  return Image{std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), icon.width, icon.height};
}

// The lambda refers to job instead of copying it, so call_on_main must be done with it before it
// returns.
void App::run_on_main_thread(const std::function<void()>& job) const {
  detail::call_on_main([&] { job(); });
}

// The run handler hears ExitRequested first but cannot stop the exit, since nothing it does is
// checked afterwards. The code is then left on the GTK application, where run picks it up once the
// loop has ended.
void App::exit(int code) const {
  auto core = core_;
  detail::post_to_main([core, code] {
    if (core->run_handler) {
      App app(core);
      RunEvent requested{RunEvent::Kind::ExitRequested, false, {}, code};
      core->run_handler(app, requested);
    }
    g_object_set_data(G_OBJECT(core->gtk_app), "webview-shell-exit-code", GINT_TO_POINTER(code));
    g_application_quit(G_APPLICATION(core->gtk_app));
  });
}

// Holds one value per type. emplace leaves an existing entry alone and reports false, so a second
// value of the same type ends the process instead of replacing the first.
void App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_lock);
  if (!core_->states.emplace(type, std::move(value)).second)
    fatal(std::string("state of type ") + type.name() + " is already managed");
}

// Hands out a shared pointer, so the value stays alive for the caller after the lock is gone; null
// means that the type was never registered.
std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(core_->state_lock);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

std::string state_not_managed(std::string_view command, std::string_view state_name) {
  return "state not managed for the command `" + std::string(command) + "`: the " + std::string(state_name) +
         " state was never registered";
}

// _Exit runs no destructors and no exit handlers, so this can be called from any thread and with
// locks held, as manage_erased does.
void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// ---- Builder -----------------------------------------------------------------------------------

Builder::Builder() : core_(std::make_shared<AppCore>()) { core_->self = core_; }
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

// The order of registration counts: plugins are configured and told of opened links in this order,
// and a command goes to the first one whose name fits.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}
// There is one command handler, so a further call replaces the earlier one; setup works the same
// way, while menu and window handlers add up.
Builder& Builder::invoke_handler(CommandHandler handler) {
  core_->command_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  core_->setup_hook = std::move(hook);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  core_->menu_handlers.push_back(std::move(handler));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  core_->window_handlers.push_back(std::move(handler));
  return *this;
}
// Only notes the pair. The file is read in build, which fails if it cannot be loaded.
Builder& Builder::allow_tls_certificate(std::string host, std::string pem_file) {
  core_->trusted_certificates.emplace_back(std::move(host), std::move(pem_file));
  return *this;
}
void Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(core_->state_lock);
  if (!core_->states.emplace(type, std::move(value)).second)
    fatal(std::string("state of type ") + type.name() + " is already managed");
}

namespace {

std::string g_argv0 = "webview-shell";
std::vector<std::string> g_args;

void on_startup(GApplication*, gpointer data);
void on_activate(GApplication*, gpointer data);
void on_open(GApplication*, GFile**, gint, gchar*, gpointer data);

// Needs core.context in place and its identifier checked, because the identifier becomes a folder
// name. Unlike a folder that cannot be made private, a certificate that cannot be read ends the
// build.
std::expected<void, std::string> create_web_context(AppCore& core) {
  const std::string& id = core.context->config.identifier;
  // The application's own folders hold the web views' storage (the user's login): the user's
  // alone. A folder that cannot be made so is reported; the application runs on.
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    const std::filesystem::path folder = std::filesystem::path(base) / id;
    if (auto made = make_private_folder(folder); !made)
      std::fprintf(stderr, "cannot make %s private to its user: %s\n", folder.c_str(), made.error().c_str());
  }
  // Both WebKit folders lie inside the folders handled above, so the permissions of the parent
  // cover them.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id + "/webview";
  core.data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                      cache_dir.c_str(), nullptr);
  core.web_context = webkit_web_context_new_with_website_data_manager(core.data_manager);
  for (auto& [host, pem] : core.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(pem.c_str(), &error);
    if (!cert) {
      // The text is copied into the message before g_error_free releases it.
      std::string message = "cannot read the certificate " + pem + ": " + error->message;
      g_error_free(error);
      return std::unexpected(message);
    }
    webkit_web_context_allow_tls_certificate_for_host(core.web_context, cert, host.c_str());
    g_object_unref(cert);
  }
  return {};
}

}  // namespace

// The order matters: the context is stored before the plugins read it, the identifier is checked
// before it names the GTK application and the storage folders, and the signals are connected last,
// when everything their handlers use exists. The returned App shares the builder's core.
std::expected<App, std::string> Builder::build(AppContext context) {
  auto& core = *core_;
  core.context.emplace(std::move(context));
  for (auto& plugin : core.plugins) plugin->configure(*core.context);
  const std::string& id = core.context->config.identifier;
  // GLib wants at least two parts joined by a dot and allows no slash: `org.example.notes` passes,
  // `notes` does not. The identifier therefore also stays a single path component.
  if (!g_application_id_is_valid(id.c_str())) return std::unexpected("invalid application identifier " + id);
  // GTK gets no arguments here; the real ones go to g_application_run in run.
  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) return std::unexpected(std::string("cannot open the display"));
  // The thread that calls build becomes the main thread, so run has to be called on the same one.
  detail::mark_main_thread();
  // With this flag GApplication treats arguments as files or links and emits "open" for them; a
  // launch without arguments emits "activate".
  core.gtk_app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN);
  if (auto ok = create_web_context(core); !ok) return std::unexpected(ok.error());
  // The handlers get a plain pointer that keeps nothing alive. During the loop, run holds the
  // shared pointer to the core.
  g_signal_connect(core.gtk_app, "startup", G_CALLBACK(on_startup), &core);
  g_signal_connect(core.gtk_app, "activate", G_CALLBACK(on_activate), &core);
  g_signal_connect(core.gtk_app, "open", G_CALLBACK(on_open), &core);
  // A standard menu that cannot be made is no error: menu_bar just stays empty.
  if (auto bar = Menu::standard(); bar) {
    std::lock_guard lock(core.menu_lock);
    core.menu_bar = *bar;
  }
  return detail::Internals::app(core_);
}

// ---- Run ---------------------------------------------------------------------------------------

void set_process_arguments(int argc, char** argv) {
  g_args.clear();
  for (int i = 0; i < argc; ++i) g_args.emplace_back(argv[i]);
}

namespace {

void deliver_run_event(AppCore& core, const RunEvent& event) {
  if (!core.run_handler) return;
  App app = core.handle();
  core.run_handler(app, event);
}

void on_startup(GApplication* gapp, gpointer) {
  g_application_hold(gapp);  // the application lives on with every window hidden or closed
}

// First launch: the configured windows, then the setup hook, then the ready notice.
void make_ready(AppCore& core) {
  // on_open calls this for every launch that brings links, so all calls after the first must do
  // nothing.
  if (core.ready) return;
  // Set before the windows and the setup hook, so that a signal arriving while they run does not
  // start the whole sequence again.
  core.ready = true;
  App app = core.handle();
  for (const auto& w : core.context->config.windows) {
    // Such a window is only described in the configuration; code can build it later under its
    // label.
    if (!w.create) continue;
    WindowOptions options;
    options.label = w.label;
    // The path is appended as it stands, with no slash added: `settings.html` follows the frontend
    // address directly, while `index.html` adds nothing and gives the bare address. With no
    // frontend address, the path alone remains.
    options.url = w.url.kind == WebviewUrl::Kind::External
                      ? w.url.external.href()
                      : (core.context->config.build.frontend_url ? core.context->config.build.frontend_url->href()
                                                                 : std::string()) +
                            (w.url.app_path == "index.html" ? "" : w.url.app_path);
    options.title = w.title;
    options.width = w.width;
    options.height = w.height;
    options.min_width = w.min_width;
    options.min_height = w.min_height;
    options.resizable = w.resizable;
    options.always_on_top = w.always_on_top;
    options.visible = w.visible;
    options.focus = w.focus;
    options.decorations = w.decorations;
    options.transparent = w.transparent;
    options.shadow = w.shadow;
    options.drag_drop = w.drag_drop_enabled;
    // This runs on the main thread, so each window is created before the next one and before the
    // setup hook. A label used twice in the configuration is fatal here.
    if (auto built = app.build_window(options); !built)
      fatal("failed to create the window " + w.label + ": " + built.error());
  }
  if (core.setup_hook) {
    if (auto ok = core.setup_hook(app); !ok) fatal("failed to set up the application: " + ok.error());
  }
  deliver_run_event(core, RunEvent{RunEvent::Kind::Ready, false, {}, 0});
}

// The first activation builds the application; every later one is passed to the run handler, with
// a flag telling whether any window is visible.
void on_activate(GApplication*, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  if (!core.ready) {
    make_ready(core);
    return;
  }
  // A further launch of the running application: the desktop's "reopen".
  deliver_run_event(core, RunEvent{RunEvent::Kind::Reopen, detail::any_window_visible(core), {}, 0});
}

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  // The link may come with the first launch, and then no activation precedes it: the windows are
  // built and Ready is delivered before Opened.
  make_ready(core);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  App app = core.handle();
  // Plugins come before the run handler, so a handler that reacts to Opened finds the deep-link
  // plugin already updated. Each plugin gets the full list and picks its own links.
  for (auto& plugin : core.plugins) plugin->on_opened(app, urls);
  deliver_run_event(core, RunEvent{RunEvent::Kind::Opened, false, urls, 0});
}

}  // namespace

namespace {

// The argument as it can be shown: printable ASCII as it is (a quote or backslash after a
// backslash), every other byte as \xNN.
std::string shown_argument(const std::string& argument) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  // The byte must be unsigned: as a negative char, 0xC3 would give a negative index into kHex
  // below. Unsigned, it gives 12 and 3, shown as \xC3.
  for (const unsigned char c : argument) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      shown += static_cast<char>(c);
    } else if (c == '\\' || c == '"') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    }
  }
  return shown;
}

// GApplication hands arguments on as D-Bus strings, which must be UTF-8: refuse any other
// before it (it would drop the link with a critical warning and report success).
void refuse_arguments_that_are_not_utf8() {
  // Starts at 1 because the first argument is the program's own name, which is not opened as a
  // link.
  for (std::size_t i = 1; i < g_args.size(); ++i) {
    if (g_utf8_validate(g_args[i].data(), static_cast<gssize>(g_args[i].size()), nullptr)) continue;
    std::string program = g_args.empty() ? g_argv0 : g_args[0];
    if (auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
    std::fprintf(stderr, "%s: cannot open \"%s\": the link is not valid UTF-8\n", program.c_str(),
                 shown_argument(g_args[i]).c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
}

}  // namespace

// Does not return: the process ends here with the loop's status or the code given to App::exit.
// The handler is stored before the loop starts, so it also receives the Ready event.
void run(App app, RunEventHandler on_run_event) {
  refuse_arguments_that_are_not_utf8();
  auto core = detail::Internals::core(app);
  core->run_handler = std::move(on_run_event);
  std::vector<char*> argv;
  // These pointers lead into the strings of g_args, which must not change while the loop runs.
  for (auto& a : g_args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(g_argv0.data());
  int status = g_application_run(G_APPLICATION(core->gtk_app), static_cast<int>(argv.size()), argv.data());
  // A launch that only passed its request to an already running instance never becomes ready, so
  // it delivers no Exit event and keeps the status of g_application_run.
  if (core->ready) {
    // Missing data reads as 0, just like exit(0), and leaves the status alone; after exit(3) the
    // status is 3.
    int code = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(core->gtk_app), "webview-shell-exit-code"));
    if (code != 0) status = code;
    deliver_run_event(*core, RunEvent{RunEvent::Kind::Exit, false, {}, status});
  }
  // _Exit need not write out buffered output, so stdout is flushed by hand.
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace webview_shell
