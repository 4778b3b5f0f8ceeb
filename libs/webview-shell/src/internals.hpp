#pragma once
// The library's own way into its handles: their constructors and the shared records behind them
// are private in the public headers, so that only the shell's files reach them.
#include <memory>
#include <utility>

#include "webview_shell/app.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/tray.hpp"
#include "webview_shell/window.hpp"

namespace webview_shell::detail {

struct Internals {
  static App app(std::shared_ptr<AppCore> core) { return App(std::move(core)); }
  static const std::shared_ptr<AppCore>& core(const App& app) { return app.core_; }

  static Window window(std::shared_ptr<AppCore> core, std::shared_ptr<WindowRecord> record) {
    return Window(std::move(core), std::move(record));
  }
  static const std::shared_ptr<WindowRecord>& record(const Window& window) { return window.record_; }

  // Menu entries: MenuItem, PredefinedMenuItem, Submenu or Menu.
  template <class Entry>
  static Entry entry(std::shared_ptr<MenuNode> node) {
    return Entry(std::move(node));
  }
  template <class Entry>
  static const std::shared_ptr<MenuNode>& node(const Entry& entry) {
    return entry.node_;
  }

  static TrayIcon tray_icon(std::shared_ptr<TrayData> data) { return TrayIcon(std::move(data)); }
};

}  // namespace webview_shell::detail
