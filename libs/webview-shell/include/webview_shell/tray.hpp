#pragma once
// A tray icon (StatusNotifierItem through libayatana-appindicator3) with its menu.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "webview_shell/app.hpp"
#include "webview_shell/menu.hpp"

namespace webview_shell {

namespace detail {
struct Internals;
struct TrayData;
}  // namespace detail

struct TrayOptions {
  std::string id;
  std::optional<Menu> menu;
  std::optional<std::string> tooltip;  // shown as the item's title by tray hosts
  std::optional<Image> icon;           // RGBA pixels
  // Added to the application's menu-event handlers: it sees every menu event.
  MenuEventHandler on_menu_event;
};

class TrayIcon {
 public:
  // On the main thread (as in the setup hook) or waiting for it.
  static std::expected<TrayIcon, std::string> create(const App& app, TrayOptions options);
  const std::string& id() const;

 private:
  friend struct detail::Internals;
  explicit TrayIcon(std::shared_ptr<detail::TrayData> data) : data_(std::move(data)) {}

  std::shared_ptr<detail::TrayData> data_;
};

}  // namespace webview_shell
