#include "huddle_detect/permissions.hpp"

#include "x11_session.hpp"

namespace huddle_detect::permissions {

bool accessibility_trusted() {
  x11::Connection conn;
  if (!conn.ok()) return false;
  xcb_connection_t* c = conn.get();
  // One round trip proves the server answers; the client list (if any manager publishes one)
  // is what a scan reads first.
  constexpr std::string_view kName = "_NET_CLIENT_LIST";
  xcb_generic_error_t* error = nullptr;
  x11::Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, kName.size(), kName.data()), &error));
  std::free(error);
  if (!atom) return false;
  if (atom->atom == XCB_ATOM_NONE) return true;
  error = nullptr;
  x11::Reply<xcb_get_property_reply_t> list(
      xcb_get_property_reply(c, xcb_get_property(c, 0, conn.root(), atom->atom, XCB_ATOM_WINDOW, 0, 0), &error));
  const bool answered = list != nullptr;
  std::free(error);
  return answered;
}

bool request_accessibility_trust() { return accessibility_trusted(); }

}  // namespace huddle_detect::permissions
