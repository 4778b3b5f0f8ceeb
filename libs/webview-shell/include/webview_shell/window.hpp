#pragma once
// Windows by label. Every window hosts exactly one web view under the same label.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "webview_shell/geometry.hpp"

namespace webview_shell {

namespace detail {
struct AppCore;
struct Internals;
struct WindowRecord;
}  // namespace detail

// Settings of a window built in code (or configured in the application context). Sizes are
// logical pixels. The defaults are the shell's defaults.
struct WindowOptions {
  std::string label;
  std::string url;  // an absolute address
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool always_on_top = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;  // window and web view background
  bool shadow = true;
  bool drag_drop = true;  // kept for the configuration; drops always reach the page here
  bool menu_bar = true;   // show the application's menu bar in this window
};

// A cheap handle. Operations from any thread; off the main thread they are posted to the main
// loop: queries wait for their answer, show/hide/focus/move/navigate/eval/close do not.
class Window {
 public:
  const std::string& label() const;

  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> set_focus() const;
  // Asks the window to close: the window-event handlers see a close request and may prevent it.
  std::expected<void, std::string> close() const;
  std::expected<void, std::string> set_position(PhysicalPosition position) const;
  std::expected<void, std::string> navigate(const std::string& url) const;
  std::expected<void, std::string> eval(const std::string& script) const;
  std::expected<void, std::string> clear_all_browsing_data() const;

  std::expected<PhysicalSize, std::string> outer_size() const;
  std::expected<PhysicalSize, std::string> inner_size() const;
  std::expected<PhysicalPosition, std::string> outer_position() const;
  std::expected<double, std::string> scale_factor() const;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() const;
  std::expected<std::string, std::string> url() const;
  std::expected<std::string, std::string> title() const;
  std::expected<bool, std::string> is_visible() const;
  std::expected<bool, std::string> is_focused() const;
  // On screen: shown and mapped by the window system (shown windows become mapped a moment later).
  std::expected<bool, std::string> is_mapped() const;

 private:
  friend struct detail::Internals;
  Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowRecord> record);

  std::shared_ptr<detail::AppCore> core_;
  std::shared_ptr<detail::WindowRecord> record_;
};

}  // namespace webview_shell
