#include "tray/tray_icon.hpp"

#include <memory>

#include "capture/status.hpp"
#include "capture/toggle.hpp"
#include "scratchpad/scratchpad.hpp"
#include "tray/status_items.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/tray.hpp"

namespace app_lib::tray {

using webview_shell::Menu;
using webview_shell::PredefinedMenuItem;

std::expected<void, std::string> setup(const webview_shell::App& app) {
  auto items = capture::create_capture_menu_items("tray");
  if (!items) return std::unexpected(items.error());
  auto separator = PredefinedMenuItem::separator();
  if (!separator) return std::unexpected(separator.error());
  auto quit = PredefinedMenuItem::quit("Quillora beenden");
  if (!quit) return std::unexpected(quit.error());
  // One separator item, listed twice.
  auto menu = Menu::create({items->status, *separator, items->toggle, items->open_scratchpad, *separator, *quit});
  if (!menu) return std::unexpected(menu.error());

  app.manage(std::make_shared<TrayHandles>(TrayHandles{items->status, items->toggle}));

  // AppIndicator has no tooltip: the tray host shows the text as the indicator's title.
  webview_shell::TrayOptions options{kTrayId, *menu, "Quillora", app.default_window_icon(), on_menu_event};
  auto icon = webview_shell::TrayIcon::create(app, std::move(options));
  if (!icon) return std::unexpected(icon.error());
  return {};  // the shell keeps the icon for the rest of the run
}

void on_menu_event(webview_shell::App& app, const webview_shell::MenuEvent& event) {
  if (event.id == "tray-open-scratchpad") (void)scratchpad::open(app);
  else if (event.id == "tray-toggle-capture") capture::handle_toggle(app);
}

}  // namespace app_lib::tray
