// The windowing backend: X11, also on a Wayland session (as an XWayland client), because Wayland
// lets no window place itself or keep itself above others.
#include <gdk/gdk.h>

#include <cstdlib>

#include "webview_shell/app.hpp"

namespace webview_shell {

void prefer_x11_backend() {
  const char* chosen = std::getenv("GDK_BACKEND");
  if (chosen && *chosen) return;  // the user's choice stands
  gdk_set_allowed_backends("x11");
}

}  // namespace webview_shell
