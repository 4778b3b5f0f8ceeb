#include "error_report.hpp"

#include <cstdio>
#include <string>

namespace app_lib {

void report_error(std::string_view where, std::string_view text) {
  std::string line = "[" + std::string(where) + "] " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write: lines of two threads never mix
  std::fflush(stderr);
}

}  // namespace app_lib
