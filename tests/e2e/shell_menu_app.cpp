// A small application on the web-view shell for the menu and tray tests: a menu bar with an
// accelerator, a tray icon with a menu, and both menu-event handlers writing what they see to
// standard output.
#include <cstdio>
#include <mutex>
#include <thread>

#include "quillora_config/context.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/tray.hpp"

namespace {

using namespace webview_shell;

// Held for a whole line, because both menu handlers and the detached worker thread write through
// `say` and their lines must not mix.
std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::printf("%s\n", line.c_str());
  // Standard output sent to a file is block-buffered, so without the flush a reader polling that
  // file would not see the line while the application runs.
  std::fflush(stdout);
}

// Handles to the two tray items that change after start-up, kept as managed state so the tray
// handler can look them up by type.
struct TrayItems {
  MenuItem status;
  MenuItem toggle;
};

std::expected<void, std::string> setup(App& app) {
  auto reload = MenuItem::create("t-reload", "Reload", true, "CmdOrCtrl+R");
  auto logout = MenuItem::create("t-logout", "Log out", true, "CmdOrCtrl+Shift+L");
  if (!reload || !logout) return std::unexpected(std::string("items"));
  auto test_menu = Submenu::create("Test", true, {*reload, *logout});
  auto bar = Menu::standard();
  if (!test_menu || !bar) return std::unexpected(std::string("menus"));
  (void)bar->append(*test_menu);
  // On success the result holds the previous menu, which is not needed here; only the error
  // matters.
  if (auto previous = app.set_menu(*bar); !previous) return std::unexpected(previous.error());

  auto status = MenuItem::create("tray-status", "Status: idle", false);
  auto toggle = MenuItem::create("tray-toggle", "Toggle", true);
  auto separator = PredefinedMenuItem::separator();
  auto quit = PredefinedMenuItem::quit("Beenden");
  auto tray_menu = Menu::create({*status, *separator, *toggle, *separator, *quit});
  if (!status || !toggle || !tray_menu) return std::unexpected(std::string("tray menu"));
  // Managed before the tray exists, so the state is in place for the first click its handler sees.
  app.manage(std::make_shared<TrayItems>(TrayItems{*status, *toggle}));

  Image icon{std::vector<std::uint8_t>(32 * 32 * 4, 0), 32, 32};
  // Each pixel is four bytes, RGBA: setting bytes 0 and 3 of each to 255 gives 1024 opaque red
  // pixels.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) icon.rgba[i] = icon.rgba[i + 3] = 255;
  TrayOptions options{"test-tray", *tray_menu, "Tray tooltip", icon, [](App& a, const MenuEvent& e) {
                        say("tray-handler " + e.id);
                        // Menu bar events such as `t-reload` arrive here too, so they are logged
                        // above and go no further.
                        if (e.id != "tray-toggle") return;
                        // Item changes from another thread wait for the main thread.
                        std::thread([items = a.state<TrayItems>()] {
                          (void)items->status.set_text("Status: changed");
                          (void)items->toggle.set_enabled(false);
                          // Written after both item calls have returned, so whoever reads this
                          // line can expect the new text and the disabled toggle.
                          say("changed");
                        }).detach();
                      }};
  auto tray = TrayIcon::create(app, std::move(options));
  if (!tray) return std::unexpected(tray.error());
  // Comes last, once the menu bar and tray are set up; a failed step returns earlier and never
  // prints it.
  say("ready");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  set_process_arguments(argc, argv);
  auto context = quillora::config::build_context(quillora::config::embedded_assets());
  if (!context) fatal("context: " + context.error());
  Builder builder;
  builder.setup(setup);
  // Receives tray clicks as well as menu bar events, so one click on `tray-toggle` gives a line
  // from each handler.
  builder.on_menu_event([](App&, const MenuEvent& e) { say("app-handler " + e.id); });
  auto app = builder.build(std::move(*context));
  if (!app) fatal("build: " + app.error());
  run(*app, [](App&, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::Exit) say("exit");
  });
}
