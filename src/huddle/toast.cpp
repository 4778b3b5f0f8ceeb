#include "huddle/toast.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quillora_config/context.hpp"
#include "webview_shell/url.hpp"

namespace app_lib::huddle_toast {
namespace {

using webview_shell::PhysicalPosition;
using webview_shell::PhysicalSize;

constexpr double kWidth = 380;
constexpr double kHeight = 96;
constexpr double kMargin = 12.0;

std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

webview_shell::WindowOptions toast_options(std::string url) {
  webview_shell::WindowOptions options;
  options.label = std::string(kLabel);
  options.url = std::move(url);
  options.width = kWidth;
  options.height = kHeight;
  options.resizable = false;
  options.visible = false;  // shown only once placed, so it first appears at its corner
  options.decorations = false;
  options.always_on_top = true;
  options.shadow = false;
  options.transparent = true;
  options.menu_bar = false;  // no decorations already means none; the toast never carries menus
  return options;
}

// Places the toast at the top right of the primary monitor; without a monitor or a size the
// system's place for a new window stays.
void place(const webview_shell::Window& toast) {
  auto monitor = toast.primary_monitor();
  if (!monitor || !*monitor) return;
  auto outer = toast.outer_size();
  if (!outer) return;
  (void)toast.set_position(top_right(**monitor, *outer));
}

}  // namespace

std::string address() { return std::string(quillora::config::web_base_url()) + "huddle-toast"; }

std::int32_t corner_margin(double scale_factor) {
  const double margin = std::trunc(scale_factor * kMargin);
  if (std::isnan(margin)) return 0;
  if (margin <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (margin >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(margin);
}

PhysicalPosition top_right(const webview_shell::Monitor& monitor, PhysicalSize outer) {
  const std::int64_t margin = corner_margin(monitor.scale_factor);
  return PhysicalPosition{
      clamp_to_i32(std::int64_t{monitor.position.x} + monitor.size.width - outer.width - margin),
      clamp_to_i32(std::int64_t{monitor.position.y} + margin),
  };
}

std::expected<void, std::string> open(const webview_shell::App& app) {
  // The new toast takes the old one's label, which is free once the main thread has destroyed
  // the old window: the close is posted first, so an empty job run there afterwards waits for it.
  if (auto old = app.get_window(std::string(kLabel))) {
    (void)old->close();
    app.run_on_main_thread([] {});
  }

  const std::string url = address();
  auto parsed = webview_shell::parse_url(url);
  if (!parsed) return std::unexpected("invalid huddle toast url " + url + ": " + parsed.error());

  auto toast = app.build_window(toast_options(parsed->href()));
  if (!toast) return std::unexpected("Huddle-Toast konnte nicht geöffnet werden: " + toast.error());

  place(*toast);
  if (auto shown = toast->show(); !shown) return std::unexpected(shown.error());
  if (auto focused = toast->set_focus(); !focused) return std::unexpected(focused.error());
  return {};
}

}  // namespace app_lib::huddle_toast
