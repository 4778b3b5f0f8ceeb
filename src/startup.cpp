#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "capture/state.hpp"
#include "capture/status_displays.hpp"
#include "commands.hpp"
#include "huddle/poller.hpp"
#include "menus/app_menus.hpp"
#include "menus/notetaker_status.hpp"
#include "quillora_config/context.hpp"
#include "tray/status_items.hpp"
#include "tray/tray_icon.hpp"
#include "webview_shell/context.hpp"
#include "webview_shell/plugins.hpp"

namespace app_lib {
namespace {

using webview_shell::AppContext;

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<std::expected<AppContext, std::string>> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result.emplace(quillora::config::build_context(quillora::config::embedded_assets()));
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, which is joined at once.
AppContext build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) webview_shell::fatal("failed to spawn the 8 MiB thread that builds the application context");
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    webview_shell::fatal("error while building the generated application context: " +
                         (job.result ? job.result->error() : std::string("no result")));
  return std::move(**job.result);
}

}  // namespace

void on_window_event(const webview_shell::Window& window, const webview_shell::WindowEvent& event) {
  if (window.label() == "huddle-toast") return;
  if (event.kind == webview_shell::WindowEvent::Kind::CloseRequested) {
    (void)window.hide();
    event.close_request->prevent_close();
  }
}

void on_run_event(webview_shell::App& app, const webview_shell::RunEvent& event) {
  if (event.kind != webview_shell::RunEvent::Kind::Reopen || event.has_visible_windows) return;
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->show();
  (void)main->set_focus();
  (void)main->eval("window.location.reload();");
}

std::expected<void, std::string> setup(webview_shell::App& app) {
  if (auto ok = menus::install(app); !ok) return ok;
  if (auto ok = tray::setup(app); !ok) return ok;
  huddle::spawn_poller(app);  // last step of the set-up
  return {};
}

void run() {
  // Wayland lets no window place itself or stay on top, and Slack's windows are read over X11
  // anyway: run as an X11 (XWayland) client unless the user has chosen a backend.
  webview_shell::prefer_x11_backend();
  webview_shell::Builder builder;
  builder.plugin(webview_shell::opener::plugin());
  builder.plugin(webview_shell::deep_link::plugin());         // its schemes come with the context
  builder.manage(std::make_shared<capture::CaptureState>());  // idle, empty
  // Every capture announcement refreshes the tray menu, then the "Notetaker" menu.
  builder.manage(
      std::make_shared<capture::StatusDisplays>(capture::StatusDisplays{{tray::update, update_notetaker_menu}}));
  builder.manage(std::make_shared<huddle::HuddleState>());  // detection on, no huddle seen
  builder.invoke_handler(command_table);
  builder.setup(setup);
  builder.on_menu_event(menus::on_menu_event);
  builder.on_window_event(on_window_event);
#ifdef QUILLORA_TEST_TLS_CERT
  // Test builds only: trust the test server's certificate for its one host.
  builder.allow_tls_certificate("127.0.0.1", QUILLORA_TEST_TLS_CERT);
#endif

  AppContext context = build_context_on_own_thread();
  auto app = builder.build(std::move(context));
  if (!app) webview_shell::fatal("error while building the application: " + app.error());
  webview_shell::run(*app, on_run_event);
}

}  // namespace app_lib
