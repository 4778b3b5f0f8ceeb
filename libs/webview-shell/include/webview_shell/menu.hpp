#pragma once
// Menus built in code: items with id, text, enabled flag and accelerator; separators and other
// predefined items; submenus; the standard menu bar. Items are shared handles: a menu bar, a tray
// menu and a record of the application may hold the same item, and a change of its text or
// enabled state (from any thread) shows everywhere it appears.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace webview_shell {

namespace detail {
struct Internals;
struct MenuNode;
}  // namespace detail

class App;

class MenuItem {
 public:
  // accelerator: modifiers and key joined by "+", e.g. "CmdOrCtrl+Shift+L" (CmdOrCtrl is Ctrl).
  static std::expected<MenuItem, std::string> create(std::string id, std::string text, bool enabled,
                                                     std::optional<std::string> accelerator = {});
  const std::string& id() const;
  std::string text() const;
  bool is_enabled() const;
  // Off the main thread these wait until the main thread has carried them out.
  std::expected<void, std::string> set_text(std::string text) const;
  std::expected<void, std::string> set_enabled(bool enabled) const;

 private:
  friend struct detail::Internals;
  explicit MenuItem(std::shared_ptr<detail::MenuNode> node) : node_(std::move(node)) {}

  std::shared_ptr<detail::MenuNode> node_;
};

enum class PredefinedKind {
  Separator,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  Fullscreen,
  About
};

class PredefinedMenuItem {
 public:
  static std::expected<PredefinedMenuItem, std::string> separator();
  // The application's quit action (Ctrl+Q) with the given text.
  static std::expected<PredefinedMenuItem, std::string> quit(std::optional<std::string> text = {});
  static std::expected<PredefinedMenuItem, std::string> create(PredefinedKind kind,
                                                               std::optional<std::string> text = {});

 private:
  friend struct detail::Internals;
  explicit PredefinedMenuItem(std::shared_ptr<detail::MenuNode> node) : node_(std::move(node)) {}

  std::shared_ptr<detail::MenuNode> node_;
};

class Submenu;
using MenuEntry = std::variant<MenuItem, PredefinedMenuItem, Submenu>;

class Submenu {
 public:
  static std::expected<Submenu, std::string> create(std::string title, bool enabled,
                                                    const std::vector<MenuEntry>& entries);
  std::string title() const;

 private:
  friend struct detail::Internals;
  explicit Submenu(std::shared_ptr<detail::MenuNode> node) : node_(std::move(node)) {}

  std::shared_ptr<detail::MenuNode> node_;
};

// A menu bar or a tray menu: an ordered list of entries.
class Menu {
 public:
  static std::expected<Menu, std::string> create(const std::vector<MenuEntry>& entries = {});
  // The standard bar: File, Edit (the web view's editing commands), View, Window. Only menus that
  // have items: there is no Help menu.
  static std::expected<Menu, std::string> standard();
  std::expected<void, std::string> append(const MenuEntry& entry);
  std::vector<MenuEntry> entries() const;

 private:
  friend struct detail::Internals;
  explicit Menu(std::shared_ptr<detail::MenuNode> node) : node_(std::move(node)) {}

  std::shared_ptr<detail::MenuNode> node_;
};

}  // namespace webview_shell
