// Process entry of the Quillora desktop application.
#include "startup.hpp"
#include "webview_shell/app.hpp"

namespace app {

void main() { app_lib::run(); }

}  // namespace app

int main(int argc, char** argv) {
  webview_shell::set_process_arguments(argc, argv);  // launches hand their links over here
  app::main();
}
