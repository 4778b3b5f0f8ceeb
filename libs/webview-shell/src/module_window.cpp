// Page module "window": queries about windows, and closing one.
#include "modules.hpp"

namespace webview_shell::detail {
namespace {

Json size_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
Json position_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }

// GDK gives monitor geometry in logical pixels, so position and size are multiplied by the
// monitor's whole-number scale to match the physical sizes used elsewhere: 1280x720 at scale 2 is
// reported as 2560x1440.
Json monitor_json(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // A monitor without a known model gives a null pointer, which becomes JSON null; it must not
  // reach the string constructor.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? Json(model) : Json()},
          {"position", {{"x", g.x * scale}, {"y", g.y * scale}}},
          {"size", {{"width", g.width * scale}, {"height", g.height * scale}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

// Settles the call from a query result: the value passes through to_json and resolves, while an
// error text rejects unchanged. to_json runs only when there is a value.
template <class T, class F>
void answer(Invoke& invoke, const std::expected<T, std::string>& r, F&& to_json) {
  if (r) invoke.responder.resolve(to_json(*r));
  else invoke.responder.reject(r.error());
}

}  // namespace

// Returns true once the call has been answered, rejections included, and false only with the
// responder untouched. The window is looked up before the command is compared, so an unknown
// command aimed at a missing window is rejected as "window not found".
bool handle_window_module(AppCore& core, const std::string& command, Invoke& invoke) {
  if (command == "get_all_windows") {
    Json labels = Json::array();
    // The lock is held while the map is walked, so windows cannot be added or removed under the
    // loop. No target window is needed here, hence the branch before the lookup.
    std::lock_guard lock(core.windows_lock);
    for (auto& [label, rec] : core.windows) labels.push_back(label);
    invoke.responder.resolve(labels);
    return true;
  }
  std::string label = invoke.window_label;
  // The calling window is the default target, and a string "label" argument picks another one. A
  // label of another type is ignored, not rejected.
  if (invoke.args.is_object() && invoke.args.contains("label") && invoke.args["label"].is_string())
    label = invoke.args["label"].get<std::string>();
  auto rec = core.find(label);
  // A record can outlast its GTK window, in which case the pointer is null. Everything below uses
  // rec->window without a further check.
  if (!rec || !rec->window) {
    invoke.responder.reject("window not found");
    return true;
  }
  Window w = Internals::window(core.self.lock(), rec);
  GtkWindow* gw = GTK_WINDOW(rec->window);
  GdkWindow* gdk = gtk_widget_get_window(rec->window);
  // A window that is not realized has no GDK window; the empty state then makes is_minimized and
  // is_fullscreen answer false.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  // The bool parameter turns GTK's integer gboolean into a real boolean, so the page receives true
  // or false and not 1 or 0.
  auto flag = [&](bool v) { invoke.responder.resolve(v); };
  if (command == "close") {
    request_close(core, rec);
    invoke.responder.resolve(nullptr);
  } else if (command == "inner_size") answer(invoke, w.inner_size(), size_json);
  else if (command == "outer_size") answer(invoke, w.outer_size(), size_json);
  else if (command == "outer_position" || command == "inner_position")
    answer(invoke, w.outer_position(), position_json);
  else if (command == "scale_factor") answer(invoke, w.scale_factor(), [](double d) { return Json(d); });
  else if (command == "title") answer(invoke, w.title(), [](const std::string& s) { return Json(s); });
  else if (command == "is_visible") flag(gtk_widget_get_visible(rec->window));
  else if (command == "is_focused") flag(gtk_window_is_active(gw));
  else if (command == "is_decorated") flag(gtk_window_get_decorated(gw));
  else if (command == "is_resizable") flag(gtk_window_get_resizable(gw));
  else if (command == "is_always_on_top") flag(rec->config.always_on_top);
  else if (command == "is_maximized") flag(gtk_window_is_maximized(gw));
  else if (command == "is_minimized") flag((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  else if (command == "is_fullscreen") flag((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  else if (command == "is_maximizable" || command == "is_minimizable") flag(gtk_window_get_resizable(gw) || true);
  else if (command == "is_closable") flag(gtk_window_get_deletable(gw));
  else if (command == "is_enabled") flag(gtk_widget_get_sensitive(rec->window));
  else if (command == "theme") invoke.responder.resolve("light");
  else if (command == "primary_monitor") {
    GdkMonitor* m = gdk_display_get_primary_monitor(gtk_widget_get_display(rec->window));
    // A display may have no primary monitor, and the page then gets null.
    invoke.responder.resolve(m ? monitor_json(m) : Json());
  } else if (command == "current_monitor") {
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(gtk_widget_get_display(rec->window), gdk) : nullptr;
    invoke.responder.resolve(m ? monitor_json(m) : Json());
  } else if (command == "available_monitors") {
    GdkDisplay* d = gtk_widget_get_display(rec->window);
    // Created as an array so that an empty list is sent as [] and not as null.
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) all.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    invoke.responder.resolve(all);
  } else {
    // Nothing has been answered yet at this point; handle_core_module turns the false into a
    // rejection.
    return false;
  }
  return true;
}

// Follows the same return rule as handle_window_module, but the target is the calling web view
// itself: a label among the arguments is not read.
bool handle_webview_module(AppCore& core, const std::string& command, Invoke& invoke) {
  if (command == "get_all_webviews") {
    Json all = Json::array();
    std::lock_guard lock(core.windows_lock);
    // A window and its web view share one label, so both fields carry the same text.
    for (auto& [label, rec] : core.windows) all.push_back({{"label", label}, {"windowLabel", label}});
    invoke.responder.resolve(all);
    return true;
  }
  auto rec = core.find(invoke.webview_label);
  if (!rec || !rec->view) {
    invoke.responder.reject("webview not found");
    return true;
  }
  if (command == "webview_position") {
    invoke.responder.resolve({{"x", 0}, {"y", 0}});
  } else if (command == "webview_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(rec->view), &a);
    // The allocation is in logical pixels; 800x600 at scale 2 is answered as 1600x1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(rec->view));
    invoke.responder.resolve({{"width", a.width * scale}, {"height", a.height * scale}});
  } else {
    return false;
  }
  return true;
}

}  // namespace webview_shell::detail
