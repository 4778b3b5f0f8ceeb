/*
 * Opens a single webview window, identified by one fixed label, and can place it in a corner of
 * the primary monitor. The command entry wraps open_top_right, which runs open first and then
 * looks the window up again by that label, because open returns no handle. No state is kept here
 * between calls. The first step that fails ends the chain and its error text goes up to the
 * caller; steps already done are not undone.
 */
#include "scratchpad/scratchpad.hpp"

#include <cmath>
#include <limits>

#include "quillora_config/context.hpp"
#include "webview_shell/url.hpp"
#include "webview_shell/window.hpp"

namespace app_lib::scratchpad {
namespace {

using webview_shell::App;

constexpr const char* kPath = "/scratchpad";

std::string scratchpad_address() {
  std::string base(quillora::config::web_base_url());  // ends with "/"
  return base + (kPath + 1);
}

webview_shell::WindowOptions window_options(const std::string& address) {
  webview_shell::WindowOptions o;
  o.label = kLabel;
  o.url = address;
  o.title = "Quillora Scratchpad";
  o.width = 420;
  o.height = 560;
  o.min_width = 320;
  o.min_height = 400;
  o.resizable = true;
  o.always_on_top = true;
  return o;
}

}  // namespace

// Only the path counts: a query or fragment the page added, or another host, needs no reload.
bool needs_navigation(const std::expected<std::string, std::string>& current_address) {
  // An address that cannot be read here, or parsed below, counts as having left the page.
  if (!current_address) return true;
  auto parsed = webview_shell::parse_url(*current_address);
  // The match is exact: `/scratchpad/` also causes a reload.
  return !parsed || parsed->path != kPath;
}

std::expected<void, std::string> open(const App& app) {
  const std::string address = scratchpad_address();
  auto url = webview_shell::parse_url(address);
  if (!url) return std::unexpected("invalid scratchpad url " + address + ": " + url.error());

  if (auto window = app.get_window(kLabel)) {
    // Navigation comes before show, so a failed load returns without showing the window.
    if (needs_navigation(window->url())) {
      if (auto ok = window->navigate(url->href()); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = window->show(); !ok) return std::unexpected(ok.error());
    if (auto ok = window->set_focus(); !ok) return std::unexpected(ok.error());
    return {};
  }
  // A new window is visible and focused from its creation.
  if (auto built = app.build_window(window_options(url->href())); !built)
    return std::unexpected("Scratchpad-Fenster konnte nicht geöffnet werden: " + built.error());
  return {};
}

std::int32_t corner_margin(double scale_factor) {
  const double margin = scale_factor * 16.0;
  // NaN fails both range comparisons below and would reach the cast, where the conversion is
  // undefined.
  if (std::isnan(margin)) return 0;
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (margin <= static_cast<double>(lo)) return lo;
  if (margin >= static_cast<double>(hi)) return hi;
  // In range by now: a scale of 1.3 gives 20.8 and so 20.
  return static_cast<std::int32_t>(margin);  // truncates toward zero
}

webview_shell::PhysicalPosition top_right_position(const webview_shell::Monitor& monitor,
                                                   webview_shell::PhysicalSize outer, std::int32_t margin) {
  // Signed 32-bit arithmetic with the sizes taken as such; any wrap is modular, never undefined.
  auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
  const std::int32_t width = i32(monitor.size.width);
  const std::int32_t outer_width = i32(outer.width);
  // The sum is formed in 64 bits and narrowed once: x 1920, width 2560, outer width 420 and margin
  // 16 give 4044.
  return {i32(std::int64_t{monitor.position.x} + width - outer_width - margin),
          i32(std::int64_t{monitor.position.y} + margin)};
}

std::expected<void, std::string> open_top_right(const App& app) {
  if (auto ok = open(app); !ok) return ok;
  auto window = app.get_window(kLabel);
  if (!window) return std::unexpected(std::string("scratchpad window missing after open"));
  auto monitor = window->primary_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  // The query itself worked but found no monitor, unlike the failure above.
  if (!*monitor) return std::unexpected(std::string("no primary monitor"));
  const std::int32_t margin = corner_margin((*monitor)->scale_factor);
  auto outer = window->outer_size();
  if (!outer) return std::unexpected(outer.error());
  if (auto ok = window->set_position(top_right_position(**monitor, *outer, margin)); !ok)
    return std::unexpected(ok.error());
  if (auto ok = window->set_focus(); !ok) return std::unexpected(ok.error());
  return {};
}

std::expected<webview_shell::Json, std::string> open_scratchpad_top_right(const App& app) {
  if (auto ok = open_top_right(app); !ok) return std::unexpected(ok.error());
  return nullptr;
}

}  // namespace app_lib::scratchpad
