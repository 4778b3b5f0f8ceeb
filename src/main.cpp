// Process entry of the Quillora desktop application.
#include <cstdlib>

#include "lib.hpp"
#include "webview_shell/app.hpp"

namespace app {

void main() { app_lib::run(); }

}  // namespace app

int main(int argc, char** argv) {
  // Wayland lets no window place itself or stay on top, and Slack's windows are read over X11
  // anyway: run as an X11 (XWayland) client unless the user has chosen a backend.
  setenv("GDK_BACKEND", "x11", 0);
  webview_shell::set_process_arguments(argc, argv);  // launches hand their links over here
  app::main();
}
