// Frame extents of a decorated window on X11: GTK counts a window as mapped as soon as it has
// asked for the map, but the window manager frames it a moment later. Until it has published the
// frame (_NET_FRAME_EXTENTS), GDK reports the bare window as the frame, so an outer size or
// position read right after showing lacks the title bar and border.
#include "core.hpp"  // before Xlib, whose macros clash with the shell's names

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <chrono>

namespace webview_shell::detail {
namespace {

constexpr auto kFrameWait = std::chrono::milliseconds(1000);
constexpr gulong kPollMicros = 5000;

#ifdef GDK_WINDOWING_X11
// The four 32-bit values left, right, top, bottom (GDK counts the length in bytes and hands
// 32-bit items back as longs). A window manager that lets a window go may leave all four at 0
// (openbox does), which a decorated window never has once it is framed again.
bool has_frame_extents(GdkWindow* gdk, GdkAtom extents) {
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gboolean found = gdk_property_get(gdk, extents, GDK_NONE, 0, 4 * 4, FALSE, &type, &format, &length, &data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  bool framed = false;
  if (found && format == 32 && length >= 4 * static_cast<gint>(sizeof(long))) {
    const auto* sides = reinterpret_cast<const long*>(data);
    framed = sides[0] > 0 || sides[1] > 0 || sides[2] > 0 || sides[3] > 0;
  }
  g_free(data);
  return framed;
}
#endif

}  // namespace

void wait_for_frame(WindowRecord& record) {
#ifdef GDK_WINDOWING_X11
  if (!record.window || !record.config.decorations || !gtk_widget_get_visible(record.window)) return;
  GdkWindow* gdk = gtk_widget_get_window(record.window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || is_iconified(record)) return;
  GdkAtom extents = gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
  // Without a window manager that publishes frames there is nothing to wait for.
  if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk), extents)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  gdk_display_flush(display);  // the map request may still sit in the output buffer
  auto deadline = std::chrono::steady_clock::now() + kFrameWait;
  while (!has_frame_extents(gdk, extents) && std::chrono::steady_clock::now() < deadline) g_usleep(kPollMicros);
#else
  (void)record;
#endif
}

void forget_frame(WindowRecord& record) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = record.window ? gtk_widget_get_window(record.window) : nullptr;
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  // A withdrawn window keeps the last frame's extents, which a re-shown window must not trust
  // before the window manager has framed it again.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_property_delete(gdk, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"));
  G_GNUC_END_IGNORE_DEPRECATIONS
#else
  (void)record;
#endif
}

}  // namespace webview_shell::detail
