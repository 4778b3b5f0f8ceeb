#pragma once
// Menu entries shared between menu bars, tray menus and the application's own records.
#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webview_shell/menu.hpp"

namespace webview_shell::detail {

struct AppCore;
struct WindowRecord;

struct MenuNode {
  enum class Kind { Item, Predefined, Submenu, Menu };
  Kind kind = Kind::Item;
  std::string id;
  PredefinedKind predefined = PredefinedKind::Separator;
  std::optional<std::string> accelerator;

  mutable std::mutex lock;  // text, enabled, children
  std::string text;
  bool enabled = true;
  std::vector<std::shared_ptr<MenuNode>> children;

  std::vector<GtkWidget*> widgets;  // main thread: every widget shown for this entry
};

// Builds the widgets of a menu's entries into `shell`. `window` (may be null) receives the
// accelerators and the editing commands; menu events go to the application's handlers plus
// `extra` when given.
using MenuEventSink = std::function<void(const std::string& id)>;
void fill_menu_shell(GtkMenuShell* shell, const std::shared_ptr<MenuNode>& menu, WindowRecord* window,
                     GtkAccelGroup* accels, const std::shared_ptr<AppCore>& core);

}  // namespace webview_shell::detail
