#pragma once

#include <vector>

#include "x11_session.hpp"

namespace huddle_detect::x11 {

// The display's top-level client windows in the window manager's order: _NET_CLIENT_LIST when a
// window manager publishes it; otherwise the root's children bottom to top, each taken as the
// client when it carries a non-withdrawn WM_STATE, else its child that does (a reparenting
// manager's frame), else itself when mapped and not override-redirect (no manager at all).
std::vector<xcb_window_t> client_windows(const Connection& conn, xcb_atom_t net_client_list, xcb_atom_t wm_state);

}  // namespace huddle_detect::x11
