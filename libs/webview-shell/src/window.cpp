// Window handle operations: mutations are posted, queries wait for the main thread.
#include "webview_shell/window.hpp"

#include <gdk/gdk.h>

#include <cmath>

#include "core.hpp"
#include "main_queue.hpp"

namespace webview_shell {

using detail::call_on_main;
using detail::WindowRecord;

namespace {

const std::string kGone = "window not found";

// Runs a mutation on the main thread: at once when already there, else posted without waiting.
std::expected<void, std::string> mutate(const std::shared_ptr<WindowRecord>& rec,
                                        std::function<void(WindowRecord&)> op) {
  // An early refusal on the calling thread. The window can still go away afterwards, so
  // rec->window is checked again on the main thread before op runs.
  if (rec->destroyed) return std::unexpected(kGone);
  if (detail::on_main_thread()) {
    if (!rec->window) return std::unexpected(kGone);
    op(*rec);
    return {};
  }
  // The copied rec keeps the record alive until the posted work runs, even if the Window handle is
  // gone by then.
  detail::post_to_main([rec, op = std::move(op)] {
    // The caller has already been told of success, so a window closed in the meantime drops the
    // operation silently.
    if (rec->window) op(*rec);
  });
  return {};
}

// Capturing by reference works because call_on_main returns only after the lambda has run. A
// missing window becomes an error here, so op can use r.window freely.
template <class T>
std::expected<T, std::string> query(const std::shared_ptr<WindowRecord>& rec,
                                    std::function<std::expected<T, std::string>(WindowRecord&)> op) {
  return call_on_main([&]() -> std::expected<T, std::string> {
    if (!rec->window) return std::unexpected(kGone);
    return op(*rec);
  });
}

int scale_of(WindowRecord& r) { return gtk_widget_get_scale_factor(r.window); }

// Negative lengths become 0 before the unsigned cast: physical(800, 2) is 1600 and physical(-1, 2)
// is 0, where an unclamped -2 would turn into 4294967294.
std::uint32_t physical(int logical, int scale) { return static_cast<std::uint32_t>(std::max(0, logical) * scale); }

}  // namespace

// The handle shares ownership of the record, so it may outlive the window: label() still works,
// while the other operations return the "window not found" error.
Window::Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowRecord> record)
    : core_(std::move(core)), record_(std::move(record)) {}

const std::string& Window::label() const { return record_->config.label; }

// A shown window comes back where it was hidden, at its size, and out of the minimized state.
// The place is asked for once the window manager has framed the window again: a place given
// while it is unmapped or unframed is not reliably kept (GTK replays an unmapped position only on
// the first map, and the manager places a re-mapped window by its own rule).
std::expected<void, std::string> Window::show() const {
  return mutate(record_, [](WindowRecord& r) {
    std::optional<GdkRectangle> restore;
    // The saved geometry applies only to a window that is really hidden; showing a visible one
    // must not move it.
    if (!gtk_widget_get_visible(r.window)) restore = r.hidden_geometry;
    // Cleared in either case, because set_position takes a saved geometry as the sign of a hidden
    // window and would only edit it instead of moving the window.
    r.hidden_geometry.reset();
    // The size is set before the window is shown so that it appears at that size; only the
    // position has to wait for the frame.
    if (restore) gtk_window_resize(GTK_WINDOW(r.window), restore->width, restore->height);
    gtk_window_deiconify(GTK_WINDOW(r.window));
    gtk_widget_show(r.window);
    if (restore) {
      detail::wait_for_frame(r);
      gtk_window_set_gravity(GTK_WINDOW(r.window), GDK_GRAVITY_NORTH_WEST);
      gtk_window_move(GTK_WINDOW(r.window), restore->x, restore->y);
    }
  });
}

std::expected<void, std::string> Window::hide() const {
  return mutate(record_, [](WindowRecord& r) {
    // A second hide() must not overwrite the geometry saved by the first.
    if (gtk_widget_get_visible(r.window)) {
      // The frame's corner as outer_position reports it (GTK's own position can lag behind).
      GdkRectangle g{};
      GdkWindow* gdk = gtk_widget_get_window(r.window);
      // Frame extents mean something only for a mapped window; otherwise GTK's own idea of the
      // position has to do.
      if (gdk && gtk_widget_get_mapped(r.window)) {
        detail::wait_for_frame(r);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        g.x = frame.x;
        g.y = frame.y;
      } else {
        gtk_window_get_position(GTK_WINDOW(r.window), &g.x, &g.y);
      }
      // This is the size without the window manager's frame, the same measure that
      // gtk_window_resize takes in show().
      gtk_window_get_size(GTK_WINDOW(r.window), &g.width, &g.height);
      r.hidden_geometry = g;
    }
    gtk_widget_hide(r.window);
    // Has to follow the hide: with the old extents gone, wait_for_frame in the next show() really
    // waits for a new frame.
    detail::forget_frame(r);
  });
}

std::expected<void, std::string> Window::set_focus() const {
  return mutate(record_, [](WindowRecord& r) { gtk_window_present_with_time(GTK_WINDOW(r.window), GDK_CURRENT_TIME); });
}

std::expected<void, std::string> Window::close() const {
  // The operation may be posted and run after this handle is destroyed, so it captures copies and
  // not this.
  auto core = core_;
  auto rec = record_;
  return mutate(record_, [core, rec](WindowRecord&) { detail::request_close(*core, rec); });
}

std::expected<void, std::string> Window::set_position(PhysicalPosition p) const {
  return mutate(record_, [p](WindowRecord& r) {
    // GTK positions are logical, so physical coordinates are divided by the scale, dropping any
    // remainder: x = 301 at scale 2 moves the window to 150, which outer_position reports as 300.
    int scale = scale_of(r);
    if (r.hidden_geometry) {  // a hidden window comes back at the new place
      r.hidden_geometry->x = p.x / scale;
      r.hidden_geometry->y = p.y / scale;
      return;
    }
    // With north-west gravity the coordinates name the top left corner of the frame, the same
    // corner outer_position returns.
    gtk_window_set_gravity(GTK_WINDOW(r.window), GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(GTK_WINDOW(r.window), p.x / scale, p.y / scale);
  });
}

// A navigation asked for while browsing data is being cleared waits for the clear, so the new page
// never sees what was meant to be gone.
std::expected<void, std::string> Window::navigate(const std::string& url) const {
  return mutate(record_, [url](WindowRecord& r) {
    // Only one address is kept: a later navigation during the same clear replaces the earlier one.
    if (r.clearing > 0) r.deferred_url = url;
    else webkit_web_view_load_uri(r.view, url.c_str());
  });
}

std::expected<void, std::string> Window::eval(const std::string& script) const {
  return mutate(record_, [script](WindowRecord& r) {
    // No callback is passed, so neither the script's result nor its errors come back; success
    // means only that the script was handed over or posted.
    webkit_web_view_evaluate_javascript(r.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

namespace {

// Takes over the heap-allocated shared pointer made in clear_all_browsing_data. It is copied
// before the holder is deleted, which keeps the record alive to the end of this function.
void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<WindowRecord>*>(data);
  auto rec = *holder;
  delete holder;
  // The outcome is ignored on purpose of the count: a failed clear also lowers it, or a deferred
  // navigation would wait forever.
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
  // Clears may overlap. With two running, the first to finish lowers the count from 2 to 1 and
  // returns; the second reaches 0 and loads the deferred address.
  if (--rec->clearing > 0 || !rec->deferred_url) return;
  std::string url = *rec->deferred_url;
  rec->deferred_url.reset();
  // The web view may have gone while the clear was running, though the record is still here.
  if (rec->view) webkit_web_view_load_uri(rec->view, url.c_str());
}

}  // namespace

std::expected<void, std::string> Window::clear_all_browsing_data() const {
  auto rec = record_;
  return mutate(record_, [rec](WindowRecord& r) {
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(r.view);
    // Raised before the clear starts, so a navigate() that follows is already deferred. Each
    // increment is matched by one decrement in on_cleared.
    ++r.clearing;
    // A time span of 0 covers data of any age. The new shared pointer belongs to on_cleared, which
    // deletes it.
    webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                      new std::shared_ptr<WindowRecord>(rec));
  });
}

std::expected<PhysicalSize, std::string> Window::outer_size() const {
  return query<PhysicalSize>(record_, [](WindowRecord& r) -> std::expected<PhysicalSize, std::string> {
    int scale = scale_of(r);
    // Must come before the extents are read, or a window that was just shown reports its size
    // without title bar and border. The wait is bounded, so an unframed window still gets an
    // answer.
    detail::wait_for_frame(r);
    GdkWindow* gdk = gtk_widget_get_window(r.window);
    if (gdk && gtk_widget_get_mapped(r.window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{physical(frame.width, scale), physical(frame.height, scale)};
    }
    // An unmapped window has no frame to measure, so the size without decorations is returned.
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(r.window), &w, &h);
    return PhysicalSize{physical(w, scale), physical(h, scale)};
  });
}

// Measures without the window manager's frame, so unlike outer_size there is nothing to wait for.
std::expected<PhysicalSize, std::string> Window::inner_size() const {
  return query<PhysicalSize>(record_, [](WindowRecord& r) -> std::expected<PhysicalSize, std::string> {
    int scale = scale_of(r);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(r.window), &w, &h);
    return PhysicalSize{physical(w, scale), physical(h, scale)};
  });
}

std::expected<PhysicalPosition, std::string> Window::outer_position() const {
  return query<PhysicalPosition>(record_, [](WindowRecord& r) -> std::expected<PhysicalPosition, std::string> {
    int scale = scale_of(r);
    detail::wait_for_frame(r);
    GdkWindow* gdk = gtk_widget_get_window(r.window);
    if (gdk && gtk_widget_get_mapped(r.window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      // Coordinates stay signed and skip the clamp in physical(), because a window pushed past the
      // left or top edge has negative ones: x = -10 at scale 2 gives -20.
      return PhysicalPosition{frame.x * scale, frame.y * scale};
    }
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(r.window), &x, &y);
    return PhysicalPosition{x * scale, y * scale};
  });
}

std::expected<double, std::string> Window::scale_factor() const {
  return query<double>(
      record_, [](WindowRecord& r) -> std::expected<double, std::string> { return static_cast<double>(scale_of(r)); });
}

// Two kinds of absence are kept apart: an error means the window is gone, an empty optional means
// the display has no primary monitor.
std::expected<std::optional<Monitor>, std::string> Window::primary_monitor() const {
  using R = std::optional<Monitor>;
  return query<R>(record_, [](WindowRecord& r) -> std::expected<R, std::string> {
    GdkDisplay* display = gtk_widget_get_display(r.window);
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return R{};
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return R{Monitor{PhysicalPosition{g.x * scale, g.y * scale},
                     PhysicalSize{physical(g.width, scale), physical(g.height, scale)}, static_cast<double>(scale)}};
  });
}

std::expected<std::string, std::string> Window::url() const {
  return query<std::string>(record_, [](WindowRecord& r) -> std::expected<std::string, std::string> {
    const char* uri = webkit_web_view_get_uri(r.view);
    // WebKit returns null while nothing has been loaded; building a std::string from it would be
    // undefined behaviour.
    if (!uri) return std::unexpected(std::string("the web view has no address"));
    return std::string(uri);
  });
}

std::expected<std::string, std::string> Window::title() const {
  return query<std::string>(record_, [](WindowRecord& r) -> std::expected<std::string, std::string> {
    const char* t = gtk_window_get_title(GTK_WINDOW(r.window));
    // A window without a title gives null, answered as an empty string and not as an error.
    return std::string(t ? t : "");
  });
}

std::expected<bool, std::string> Window::is_visible() const {
  return query<bool>(record_, [](WindowRecord& r) -> std::expected<bool, std::string> {
    return static_cast<bool>(gtk_widget_get_visible(r.window));
  });
}

std::expected<bool, std::string> Window::is_focused() const {
  return query<bool>(record_, [](WindowRecord& r) -> std::expected<bool, std::string> {
    return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(r.window)));
  });
}

// Differs from is_visible: visible is the flag that show sets on the widget, while mapped means
// GTK has asked for the window to be put on screen.
std::expected<bool, std::string> Window::is_mapped() const {
  return query<bool>(record_, [](WindowRecord& r) -> std::expected<bool, std::string> {
    return static_cast<bool>(gtk_widget_get_mapped(r.window));
  });
}

}  // namespace webview_shell
