// Native windows: creation on the main thread, close requests, destruction.
#include <gdk/gdk.h>

#include "core.hpp"
#include "main_queue.hpp"

namespace webview_shell::detail {
namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  if (auto core = b->core.lock()) request_close(*core, b->record);
  return TRUE;  // the close goes through request_close or not at all
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  auto& rec = *b->record;
  if (rec.window != widget) return;
  rec.window = nullptr;
  rec.view = nullptr;
  rec.box = nullptr;
  rec.menu_bar = nullptr;
  rec.listeners.clear();
  rec.destroyed = true;
  auto core = b->core.lock();
  if (!core) return;
  {
    std::lock_guard lock(core->windows_lock);
    auto it = core->windows.find(rec.config.label);
    if (it != core->windows.end() && it->second == b->record) core->windows.erase(it);
  }
  dispatch_window_event(*core, b->record, WindowEvent{WindowEvent::Kind::Destroyed, nullptr});
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  if (auto core = b->core.lock())
    dispatch_window_event(*core, b->record, WindowEvent{WindowEvent::Kind::Focused, nullptr});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  if (auto core = b->core.lock())
    dispatch_window_event(*core, b->record, WindowEvent{WindowEvent::Kind::Unfocused, nullptr});
  return FALSE;
}

// A new page: the listeners of the old page are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) forget_listeners(*static_cast<WindowBinding*>(data)->record);
}

void make_transparent(GtkWidget* window, WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  // Without a compositing manager nothing blends the window with what lies beneath, and its
  // clear parts would show black: it stays opaque then, on the web view's own background.
  if (!gdk_screen_is_composited(screen)) return;
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

}  // namespace

void create_native_window(AppCore& core, const std::shared_ptr<WindowRecord>& record) {
  const WindowOptions& c = record->config;
  GtkWidget* window = gtk_application_window_new(core.gtk_app);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(core, record, content);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  record->window = window;
  record->view = view;

  gtk_window_set_title(GTK_WINDOW(window), c.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(c.width), static_cast<int>(c.height));
  if (c.min_width || c.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(c.min_width.value_or(0));
    hints.min_height = static_cast<int>(c.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), c.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(window), c.always_on_top);
  gtk_window_set_decorated(GTK_WINDOW(window), c.decorations);
  if (!c.resizable) {
    // A window that cannot be resized still takes its asked size.
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(c.width), static_cast<int>(c.height));
  }
  if (c.transparent) make_transparent(window, view);
  // Drops always reach the page: the shell has no native drop handling of its own to switch off.
  if (core.context && !core.context->default_window_icon.rgba.empty()) {
    const auto& icon = core.context->default_window_icon;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  record->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), record->box);
  gtk_box_pack_end(GTK_BOX(record->box), GTK_WIDGET(view), TRUE, TRUE, 0);
  if (c.menu_bar) attach_menu_bar(core, *record);  // decorated windows only

  connect_window_signal(window, "delete-event", on_delete, core, record);
  connect_window_signal(window, "destroy", on_destroy, core, record);
  connect_window_signal(window, "focus-in-event", on_focus_in, core, record);
  connect_window_signal(window, "focus-out-event", on_focus_out, core, record);
  connect_window_signal(view, "load-changed", on_load_changed, core, record);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_new_window), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);

  webkit_web_view_load_uri(view, c.url.c_str());
  gtk_widget_show_all(record->box);
  if (c.visible) {
    if (!c.focus) gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_widget_show(window);
    if (c.focus) gtk_window_present(GTK_WINDOW(window));
  } else {
    gtk_widget_realize(window);
  }
}

void request_close(AppCore& core, const std::shared_ptr<WindowRecord>& record) {
  if (!record->window) return;
  CloseRequest request;
  dispatch_window_event(core, record, WindowEvent{WindowEvent::Kind::CloseRequested, &request});
  if (request.prevented() || !record->window) return;
  gtk_widget_destroy(record->window);
}

void dispatch_window_event(AppCore& core, const std::shared_ptr<WindowRecord>& record, const WindowEvent& event) {
  Window window = Internals::window(core.self.lock(), record);
  for (auto& handler : core.window_handlers) handler(window, event);
}

bool is_iconified(const WindowRecord& record) {
  GdkWindow* gdk = record.window ? gtk_widget_get_window(record.window) : nullptr;
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

// A minimized window is out of sight: it does not count as visible for the reopen rule.
bool any_window_visible(AppCore& core) {
  std::vector<std::shared_ptr<WindowRecord>> records;
  {
    std::lock_guard lock(core.windows_lock);
    for (auto& [label, rec] : core.windows) records.push_back(rec);
  }
  for (auto& rec : records)
    if (rec->window && gtk_widget_get_visible(rec->window) && !is_iconified(*rec)) return true;
  return false;
}

std::shared_ptr<WindowRecord> AppCore::find(const std::string& label) {
  std::lock_guard lock(windows_lock);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

}  // namespace webview_shell::detail
