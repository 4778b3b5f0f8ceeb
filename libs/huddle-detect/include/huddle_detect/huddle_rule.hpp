#pragma once

#include <span>

#include "huddle_detect/window_info.hpp"

namespace huddle_detect {

// Whether one snapshot of Slack's windows shows a huddle: a title containing "huddle" (any
// case), or a minimized window wider than 400 together with a non-minimized window smaller than
// 400 by 400. Pure; all comparisons strict, so NaN never counts.
bool is_huddle_active(std::span<const ax::WindowInfo> windows);

}  // namespace huddle_detect
