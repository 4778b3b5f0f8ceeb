#pragma once

#include <vector>

#include "x11_session.hpp"

namespace huddle_detect::x11 {

// What the running window manager says about itself. A manager that has exited can leave its
// root properties behind (an empty client list, a check naming a window that is gone), so they
// count only while _NET_SUPPORTING_WM_CHECK names a live window that carries the same property.
struct WindowManager {
  bool live = false;
  bool supports_hidden = false;  // _NET_SUPPORTED lists _NET_WM_STATE_HIDDEN (live manager only)
};

struct ManagerAtoms {
  xcb_atom_t supporting_wm_check = XCB_ATOM_NONE;
  xcb_atom_t supported = XCB_ATOM_NONE;
  xcb_atom_t state_hidden = XCB_ATOM_NONE;
};

WindowManager window_manager(const Connection& conn, const ManagerAtoms& atoms);

// The display's top-level client windows in the window manager's order: _NET_CLIENT_LIST when a
// live window manager publishes it; otherwise the root's children bottom to top, each taken as
// the client when it carries a non-withdrawn WM_STATE, else its child that does (a reparenting
// manager's frame), else itself when mapped and not override-redirect (no manager at all).
std::vector<xcb_window_t> client_windows(const Connection& conn, const WindowManager& manager,
                                         xcb_atom_t net_client_list, xcb_atom_t wm_state);

}  // namespace huddle_detect::x11
