#include "capture/utf8.hpp"

#include <glib.h>

namespace app_lib::capture {

bool is_valid_utf8(std::string_view text) {
  // GLib stops at a NUL byte, which is valid UTF-8: check the stretches between them.
  while (!text.empty()) {
    auto nul = text.find('\0');
    auto part = text.substr(0, nul);
    if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return true;
}

}  // namespace app_lib::capture
