#include "tray/tray_icon.hpp"

#include <memory>

#include "capture/status.hpp"
#include "scratchpad/scratchpad.hpp"
#include "tray/status_items.hpp"
#include "tray/toggle.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/tray.hpp"

namespace app_lib::tray {

using webview_shell::Menu;
using webview_shell::MenuItem;
using webview_shell::PredefinedMenuItem;

std::expected<void, std::string> setup(const webview_shell::App& app) {
  auto status = MenuItem::create("tray-status", std::string(capture::status_label(capture::CaptureStatus::Idle)), false);
  if (!status) return std::unexpected(status.error());
  auto toggle = MenuItem::create("tray-toggle-capture", "Aufnahme starten", true);
  if (!toggle) return std::unexpected(toggle.error());
  auto open = MenuItem::create("tray-open-scratchpad", "Scratchpad öffnen", true);
  if (!open) return std::unexpected(open.error());
  auto separator = PredefinedMenuItem::separator();
  if (!separator) return std::unexpected(separator.error());
  auto quit = PredefinedMenuItem::quit("Quillora beenden");
  if (!quit) return std::unexpected(quit.error());
  // One separator item, listed twice.
  auto menu = Menu::create({*status, *separator, *toggle, *open, *separator, *quit});
  if (!menu) return std::unexpected(menu.error());

  app.manage(std::make_shared<TrayHandles>(TrayHandles{*status, *toggle}));

  // AppIndicator has no tooltip: the tray host shows the text as the indicator's title.
  webview_shell::TrayOptions options{kTrayId, *menu, "Quillora", app.default_window_icon(), on_menu_event};
  auto icon = webview_shell::TrayIcon::create(app, std::move(options));
  if (!icon) return std::unexpected(icon.error());
  return {};  // the shell keeps the icon for the rest of the run
}

void on_menu_event(webview_shell::App& app, const webview_shell::MenuEvent& event) {
  if (event.id == "tray-open-scratchpad") (void)scratchpad::open(app);
  else if (event.id == "tray-toggle-capture") handle_toggle(app);
}

}  // namespace app_lib::tray
