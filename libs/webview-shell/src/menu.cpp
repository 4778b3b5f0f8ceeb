// Menu entries and their GTK widgets.
#include "webview_shell/menu.hpp"

#include "core.hpp"
#include "main_queue.hpp"
#include "menu_node.hpp"

namespace webview_shell {

using detail::MenuNode;

namespace {

// Every entry type wraps a shared node, so one visitor serves them all.
std::shared_ptr<MenuNode> node_of(const MenuEntry& entry) {
  return std::visit([](const auto& e) { return detail::Internals::node(e); }, entry);
}

// The new handle shares the node, so a change made through it reaches the same entry.
MenuEntry entry_of(const std::shared_ptr<MenuNode>& node) {
  switch (node->kind) {
    case MenuNode::Kind::Item: return detail::Internals::entry<MenuItem>(node);
    case MenuNode::Kind::Predefined: return detail::Internals::entry<PredefinedMenuItem>(node);
    default: return detail::Internals::entry<Submenu>(node);
  }
}

// "CmdOrCtrl+Shift+L" -> "<Control><Shift>l"; empty when it does not parse.
std::optional<std::pair<guint, GdkModifierType>> parse_accelerator(const std::string& text) {
  // Modifiers collect in gtk and the last part becomes the key. For "CmdOrCtrl+Shift+L", gtk grows
  // to "<Control>", then "<Control><Shift>", and key is "L".
  std::string gtk;
  std::string key;
  std::size_t start = 0;
  // The <= lets a trailing plus produce an empty last part: for "Ctrl+", start reaches 5, the size
  // of the text, key stays empty and the text is refused.
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    // Only the part after the last plus may be a key. Everything before it must be a known
    // modifier, so "A+B" is refused.
    if (plus == std::string::npos) {
      key = part;
      break;
    }
    std::string lower;
    for (char c : part) lower += static_cast<char>(g_ascii_tolower(c));
    // The Cmd spellings map to Control here; only "super" gives the Super key.
    if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control" ||
        lower == "cmd" || lower == "command" || lower == "super")
      gtk += lower == "super" ? "<Super>" : "<Control>";
    else if (lower == "shift") gtk += "<Shift>";
    else if (lower == "alt" || lower == "option") gtk += "<Alt>";
    else return std::nullopt;
    start = plus + 1;
  }
  if (key.empty()) return std::nullopt;
  // A single character is lowered, so "L" becomes "l"; longer key names such as "F11" keep their
  // case.
  gtk += key.size() == 1 ? std::string(1, static_cast<char>(g_ascii_tolower(key[0]))) : key;
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk.c_str(), &keyval, &mods);
  // GTK reports text it cannot parse by setting the key value to 0.
  if (keyval == 0) return std::nullopt;
  return std::pair{keyval, mods};
}

// Labels used when the caller gives none. A separator has no label and falls through to the empty
// string.
std::string predefined_text(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Quit: return "Quit";
    case PredefinedKind::CloseWindow: return "Close Window";
    case PredefinedKind::Undo: return "Undo";
    case PredefinedKind::Redo: return "Redo";
    case PredefinedKind::Cut: return "Cut";
    case PredefinedKind::Copy: return "Copy";
    case PredefinedKind::Paste: return "Paste";
    case PredefinedKind::SelectAll: return "Select All";
    case PredefinedKind::Minimize: return "Minimize";
    case PredefinedKind::Maximize: return "Maximize";
    case PredefinedKind::Fullscreen: return "Toggle Full Screen";
    case PredefinedKind::About: return "About";
    case PredefinedKind::Separator: break;
  }
  return {};
}

// These use the same notation as callers' accelerators and go through parse_accelerator when the
// widget is built. Kinds that are not listed have no shortcut.
std::optional<std::string> predefined_accelerator(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Quit: return "CmdOrCtrl+Q";
    case PredefinedKind::CloseWindow: return "CmdOrCtrl+W";
    case PredefinedKind::Undo: return "CmdOrCtrl+Z";
    case PredefinedKind::Redo: return "CmdOrCtrl+Shift+Z";
    case PredefinedKind::Cut: return "CmdOrCtrl+X";
    case PredefinedKind::Copy: return "CmdOrCtrl+C";
    case PredefinedKind::Paste: return "CmdOrCtrl+V";
    case PredefinedKind::SelectAll: return "CmdOrCtrl+A";
    case PredefinedKind::Fullscreen: return "F11";
    default: return std::nullopt;
  }
}

// Applies op to every widget that shows this entry, on the main thread, where the widget list
// lives. The call waits for the result, so op may capture the caller's locals by reference.
template <class F>
std::expected<void, std::string> on_widgets(const std::shared_ptr<MenuNode>& node, F op) {
  detail::call_on_main([&] {
    for (GtkWidget* w : node->widgets) op(w);
  });
  return {};
}

}  // namespace

// ---- entries -----------------------------------------------------------------------------------

std::expected<MenuItem, std::string> MenuItem::create(std::string id, std::string text, bool enabled,
                                                      std::optional<std::string> accelerator) {
  // Checked here so that the caller hears of a bad accelerator; build_widget just leaves out one
  // that does not parse.
  if (accelerator && !parse_accelerator(*accelerator)) return std::unexpected("invalid accelerator " + *accelerator);
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Item;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  node->accelerator = std::move(accelerator);
  return detail::Internals::entry<MenuItem>(node);
}

// Returns a reference without locking, because the id is set in create and the lock covers only
// text, enabled and children.
const std::string& MenuItem::id() const { return node_->id; }
std::string MenuItem::text() const {
  std::lock_guard lock(node_->lock);
  return node_->text;
}
bool MenuItem::is_enabled() const {
  std::lock_guard lock(node_->lock);
  return node_->enabled;
}

std::expected<void, std::string> MenuItem::set_text(std::string text) const {
  {
    // The lock must be released before on_widgets waits for the main thread: build_widget takes
    // the same lock there, and holding it here could block both threads for good.
    std::lock_guard lock(node_->lock);
    node_->text = text;
  }
  // The text was copied into the node, not moved, because this lambda still reads it.
  return on_widgets(node_, [&](GtkWidget* w) { gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str()); });
}

std::expected<void, std::string> MenuItem::set_enabled(bool enabled) const {
  {
    // The state is stored first, so a widget built later starts with it; the widgets that already
    // exist are updated below.
    std::lock_guard lock(node_->lock);
    node_->enabled = enabled;
  }
  return on_widgets(node_, [&](GtkWidget* w) { gtk_widget_set_sensitive(w, enabled); });
}

std::expected<PredefinedMenuItem, std::string> PredefinedMenuItem::separator() {
  return create(PredefinedKind::Separator);
}

std::expected<PredefinedMenuItem, std::string> PredefinedMenuItem::quit(std::optional<std::string> text) {
  return create(PredefinedKind::Quit, std::move(text));
}

std::expected<PredefinedMenuItem, std::string> PredefinedMenuItem::create(PredefinedKind kind,
                                                                          std::optional<std::string> text) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Predefined;
  node->predefined = kind;
  // The caller's text replaces only the label; the shortcut and the action still follow from the
  // kind.
  node->text = text.value_or(predefined_text(kind));
  node->accelerator = predefined_accelerator(kind);
  return detail::Internals::entry<PredefinedMenuItem>(node);
}

std::expected<Submenu, std::string> Submenu::create(std::string title, bool enabled,
                                                    const std::vector<MenuEntry>& entries) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Submenu;
  node->text = std::move(title);
  node->enabled = enabled;
  // Stores the nodes themselves, not copies, so a later set_text on an entry also shows inside
  // this submenu. No lock is needed while the new node is still local.
  for (auto& e : entries) node->children.push_back(node_of(e));
  return detail::Internals::entry<Submenu>(node);
}

std::string Submenu::title() const {
  std::lock_guard lock(node_->lock);
  return node_->text;
}

std::expected<Menu, std::string> Menu::create(const std::vector<MenuEntry>& entries) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuNode::Kind::Menu;
  for (auto& e : entries) node->children.push_back(node_of(e));
  return detail::Internals::entry<Menu>(node);
}

std::expected<Menu, std::string> Menu::standard() {
  using K = PredefinedKind;
  // Dereferencing without a check relies on PredefinedMenuItem::create having no failing path; if
  // it gains one, these helpers must check the result.
  auto p = [](K k) { return *PredefinedMenuItem::create(k); };
  auto sep = [] { return *PredefinedMenuItem::separator(); };
  auto file = Submenu::create("File", true, {p(K::CloseWindow), sep(), *PredefinedMenuItem::quit()});
  auto edit = Submenu::create("Edit", true,
                              {p(K::Undo), p(K::Redo), sep(), p(K::Cut), p(K::Copy), p(K::Paste), p(K::SelectAll)});
  auto view = Submenu::create("View", true, {p(K::Fullscreen)});
  auto window = Submenu::create("Window", true, {p(K::Minimize), p(K::Maximize), sep(), p(K::CloseWindow)});
  // No Help menu: the platform has no predefined help item, and an empty menu opens as a blank box.
  return Menu::create({*file, *edit, *view, *window});
}

// Changes the record, not the widgets: a bar that is already built keeps its entries until it is
// built again.
std::expected<void, std::string> Menu::append(const MenuEntry& entry) {
  std::lock_guard lock(node_->lock);
  node_->children.push_back(node_of(entry));
  return {};
}

// Returns a snapshot of the list. The handles in it share the live nodes, but adding to the vector
// does not change the menu.
std::vector<MenuEntry> Menu::entries() const {
  std::lock_guard lock(node_->lock);
  std::vector<MenuEntry> out;
  for (auto& c : node_->children) out.push_back(entry_of(c));
  return out;
}

// ---- widgets -----------------------------------------------------------------------------------

namespace detail {
namespace {

// One binding exists per widget, not per entry, since an entry can appear in several windows. The
// weak core does not keep the application alive, and the label is looked up at activation, when
// the window may be gone.
struct ItemBinding {
  std::shared_ptr<MenuNode> node;
  std::weak_ptr<AppCore> core;
  std::string window_label;
};

// GLib calls this when it releases the signal closure that owns the binding.
void free_item_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

// Takes the widget off its node's list; otherwise a later set_text or set_enabled would reach a
// destroyed widget.
void on_widget_destroyed(GtkWidget* widget, gpointer data) {
  auto& widgets = static_cast<ItemBinding*>(data)->node->widgets;
  std::erase(widgets, widget);
}

// An empty label, from a menu built without a window, leaves rec, gw and view null; then only Quit
// has an effect, as the other actions need one of them.
void run_predefined(AppCore& core, PredefinedKind kind, const std::string& window_label) {
  auto rec = window_label.empty() ? nullptr : core.find(window_label);
  GtkWindow* gw = rec && rec->window ? GTK_WINDOW(rec->window) : nullptr;
  WebKitWebView* view = rec ? rec->view : nullptr;
  auto edit = [&](const char* command) {
    if (view) webkit_web_view_execute_editing_command(view, command);
  };
  switch (kind) {
    case PredefinedKind::Quit: core.handle().exit(0); break;
    case PredefinedKind::CloseWindow:
      if (rec) request_close(core, rec);
      break;
    case PredefinedKind::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case PredefinedKind::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case PredefinedKind::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case PredefinedKind::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case PredefinedKind::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case PredefinedKind::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case PredefinedKind::Minimize:
      if (gw) gtk_window_iconify(gw);
      break;
    case PredefinedKind::Maximize:
      // Acts as a toggle: a maximized window is restored.
      if (gw) gtk_window_is_maximized(gw) ? gtk_window_unmaximize(gw) : gtk_window_maximize(gw);
      break;
    case PredefinedKind::Fullscreen:
      if (gw && rec->window) {
        GdkWindow* gdk = gtk_widget_get_window(rec->window);
        // There is no GdkWindow before the widget is realized; that counts as not full screen.
        bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        full ? gtk_window_unfullscreen(gw) : gtk_window_fullscreen(gw);
      }
      break;
    case PredefinedKind::About:
    case PredefinedKind::Separator: break;
  }
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* b = static_cast<ItemBinding*>(data);
  // The binding can outlive the core, so an activation after the core has gone is ignored.
  auto core = b->core.lock();
  if (!core) return;
  // Predefined entries act directly and do not reach the menu handlers; other items are reported
  // by id.
  if (b->node->kind == MenuNode::Kind::Predefined) run_predefined(*core, b->node->predefined, b->window_label);
  else dispatch_menu_event(*core, b->node->id);
}

// Builds one entry for one place. For a submenu it calls fill_menu_shell, which calls back here
// for each child, so nesting can be of any depth.
GtkWidget* build_widget(const std::shared_ptr<MenuNode>& node, WindowRecord* window, GtkAccelGroup* accels,
                        const std::shared_ptr<AppCore>& core) {
  // A separator has no text, state or action, so it gets no binding and is not listed in the
  // node's widgets.
  if (node->kind == MenuNode::Kind::Predefined && node->predefined == PredefinedKind::Separator)
    return gtk_separator_menu_item_new();
  std::string text;
  bool enabled;
  std::vector<std::shared_ptr<MenuNode>> children;
  {
    // The values are copied under the lock, which is released before the GTK calls and the descent
    // into the children.
    std::lock_guard lock(node->lock);
    text = node->text;
    enabled = node->enabled;
    children = node->children;
  }
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  gtk_widget_set_sensitive(item, enabled);
  // Allocated raw because GLib takes ownership: one of the g_signal_connect_data calls below must
  // receive it together with free_item_binding, exactly once, on each path.
  auto* binding = new ItemBinding{node, core, window ? window->config.label : std::string()};
  // Registering the widget lets set_text and set_enabled find it; the destroy handler removes it
  // again.
  node->widgets.push_back(item);
  g_signal_connect(item, "destroy", G_CALLBACK(on_widget_destroyed), binding);
  if (node->kind == MenuNode::Kind::Submenu) {
    GtkWidget* sub = gtk_menu_new();
    if (accels) gtk_menu_set_accel_group(GTK_MENU(sub), accels);
    fill_menu_shell(GTK_MENU_SHELL(sub), node, window, accels, core);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    // The empty handler is there for its free function. A submenu item gets no activate handler
    // here, so this connection owns the binding and frees it.
    g_signal_connect_data(item, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {}), binding, free_item_binding,
                          GConnectFlags{});
    return item;
  }
  // This connection owns the binding of an ordinary item; the destroy connection above only
  // borrows it.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), binding, free_item_binding, GConnectFlags{});
  // Without an accelerator group, the item is built with no shortcut.
  if (accels && node->accelerator) {
    if (auto acc = parse_accelerator(*node->accelerator))
      gtk_widget_add_accelerator(item, "activate", accels, acc->first, acc->second, GTK_ACCEL_VISIBLE);
  }
  return item;
}

}  // namespace

void fill_menu_shell(GtkMenuShell* shell, const std::shared_ptr<MenuNode>& menu, WindowRecord* window,
                     GtkAccelGroup* accels, const std::shared_ptr<AppCore>& core) {
  std::vector<std::shared_ptr<MenuNode>> children;
  {
    // Holds the lock only while copying the list, since build_widget takes the locks of the
    // children and may come back here for a submenu.
    std::lock_guard lock(menu->lock);
    children = menu->children;
  }
  for (auto& child : children) gtk_menu_shell_append(shell, build_widget(child, window, accels, core));
}

// Rebuilds the window's bar from the application's current menu. With no menu set, it only removes
// the old bar; a window without decorations or a box is left as it is.
void attach_menu_bar(AppCore& core, WindowRecord& record) {
  if (!record.config.decorations || !record.box) return;
  std::optional<Menu> menu;
  {
    std::lock_guard lock(core.menu_lock);
    menu = core.menu_bar;
  }
  // The old bar goes first, and the pointer is cleared at once because the next line may return
  // without building a new one.
  if (record.menu_bar) {
    gtk_widget_destroy(record.menu_bar);
    record.menu_bar = nullptr;
  }
  if (!menu) return;
  // The group is created once per window and reused by later bars, so repeated set_menu calls do
  // not add further groups to the window.
  if (!record.accels) {
    record.accels = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(record.window), record.accels);
  }
  GtkWidget* bar = gtk_menu_bar_new();
  fill_menu_shell(GTK_MENU_SHELL(bar), detail::Internals::node(*menu), &record, record.accels, core.self.lock());
  // A menu bar asks for its whole natural width as the window's minimum, which would override
  // the window's own minimum size. In a scrolled window without a horizontal scroll bar it asks
  // for nothing across: a window narrower than the bar cuts off its last titles (F10 still
  // reaches every menu).
  GtkWidget* holder = gtk_scrolled_window_new(nullptr, nullptr);
  // With no vertical scrolling, the holder takes the full height of the bar.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(holder), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(holder), TRUE);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(holder), GTK_SHADOW_NONE);
  gtk_widget_set_can_focus(holder, FALSE);        // the keyboard focus stays with the web view
  gtk_container_add(GTK_CONTAINER(holder), bar);  // inside a viewport of its own
  // A menu bar cannot scroll by itself, so GTK wraps it in a viewport, whose own frame has to be
  // switched off too.
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(holder)); GTK_IS_VIEWPORT(viewport))
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk_box_pack_start(GTK_BOX(record.box), holder, FALSE, FALSE, 0);
  gtk_widget_show_all(holder);
  // The outer holder is stored, not the bar, so destroying it on the next rebuild removes both.
  record.menu_bar = holder;
}

void dispatch_menu_event(AppCore& core, const std::string& id) {
  App app = core.handle();
  // Every handler receives every event and has to compare the id itself.
  MenuEvent event{id};
  auto handlers = core.menu_handlers;  // a handler may add a tray handler meanwhile
  for (auto& handler : handlers) handler(app, event);
}

}  // namespace detail

// Swaps the application's menu, rebuilds the bars and returns the menu that was set before, or an
// empty optional if there was none. The caller blocks until the main thread has finished.
std::expected<std::optional<Menu>, std::string> App::set_menu(const Menu& menu) const {
  auto core = core_;
  return detail::call_on_main([&]() -> std::expected<std::optional<Menu>, std::string> {
    std::optional<Menu> previous;
    {
      std::lock_guard lock(core->menu_lock);
      previous = core->menu_bar;
      // The new menu must be stored before the loop below, because attach_menu_bar reads it from
      // the core.
      core->menu_bar = menu;
    }
    // The records are copied so that windows_lock is not held while widgets are destroyed and
    // built.
    std::vector<std::shared_ptr<detail::WindowRecord>> records;
    {
      std::lock_guard lock(core->windows_lock);
      for (auto& [label, rec] : core->windows) records.push_back(rec);
    }
    // Skips records that have no window widget and those configured without a menu bar.
    for (auto& rec : records)
      if (rec->window && rec->config.menu_bar) detail::attach_menu_bar(*core, *rec);
    return previous;
  });
}

}  // namespace webview_shell
