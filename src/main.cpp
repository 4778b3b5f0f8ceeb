// Process entry of the Quillora desktop application.
#include "command_line.hpp"
#include "startup.hpp"

namespace app {

void main() { app_lib::run(); }

}  // namespace app

int main(int argc, char** argv) {
  app_lib::command_line::apply(argc, argv);  // before the display opens; links go on to the shell
  app::main();
}
