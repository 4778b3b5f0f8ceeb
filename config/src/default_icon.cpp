#include "manifest_parts.hpp"
#include "quillora_config/icon_design.hpp"

namespace quillora::config {
namespace {

constexpr std::size_t ICON_SIZE = 32;
// Drawn by the compiler; lives in the program's constant data.
constexpr auto DEFAULT_ICON_RGBA = quillora::icons::render_rgba<ICON_SIZE>();
static_assert(DEFAULT_ICON_RGBA.size() == 4096);

}  // namespace

webview_shell::Icon default_window_icon() {
  return {std::span<const std::uint8_t>(DEFAULT_ICON_RGBA), ICON_SIZE, ICON_SIZE};
}

}  // namespace quillora::config
