/*
 * Scans the X client windows over a short-lived connection and returns a record for each one whose
 * _NET_WM_PID equals the given process id. Atoms are looked up first, since the later requests are
 * built from them. The reads for the clients then go out as one batch, and their replies are
 * collected in the same order. A last pass turns window type atoms into names. An unusable
 * connection gives an empty list, while a failed read on one window does not end the scan.
 */
#include <array>

#include "client_windows.hpp"
#include "huddle_detect/ax.hpp"
#include "x11_session.hpp"

namespace huddle_detect::ax {
namespace {

using x11::PropertyRead;
using x11::Reply;

// Indexes both kAtomNames and the vector lookup_atoms returns for it, so the two lists must keep
// the same order. FirstWindowType is 12, the position of _NET_WM_WINDOW_TYPE_NORMAL; a new atom
// that is not a window type has to go before it in both.
enum Atom : std::size_t {
  NetClientList,
  NetWmPid,
  NetWmName,
  Utf8String,
  CompoundText,
  WmState,
  NetWmState,
  NetWmStateHidden,
  NetWmWindowType,
  WmWindowRole,
  NetSupportingWmCheck,
  NetSupported,
  FirstWindowType,  // the standard window types follow, so their names need no extra request
};
constexpr std::array kAtomNames = {
    std::string_view{"_NET_CLIENT_LIST"},
    std::string_view{"_NET_WM_PID"},
    std::string_view{"_NET_WM_NAME"},
    std::string_view{"UTF8_STRING"},
    std::string_view{"COMPOUND_TEXT"},
    std::string_view{"WM_STATE"},
    std::string_view{"_NET_WM_STATE"},
    std::string_view{"_NET_WM_STATE_HIDDEN"},
    std::string_view{"_NET_WM_WINDOW_TYPE"},
    std::string_view{"WM_WINDOW_ROLE"},
    std::string_view{"_NET_SUPPORTING_WM_CHECK"},
    std::string_view{"_NET_SUPPORTED"},
    std::string_view{"_NET_WM_WINDOW_TYPE_NORMAL"},
    std::string_view{"_NET_WM_WINDOW_TYPE_DIALOG"},
    std::string_view{"_NET_WM_WINDOW_TYPE_UTILITY"},
    std::string_view{"_NET_WM_WINDOW_TYPE_SPLASH"},
    std::string_view{"_NET_WM_WINDOW_TYPE_TOOLBAR"},
    std::string_view{"_NET_WM_WINDOW_TYPE_MENU"},
    std::string_view{"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"},
    std::string_view{"_NET_WM_WINDOW_TYPE_POPUP_MENU"},
    std::string_view{"_NET_WM_WINDOW_TYPE_TOOLTIP"},
    std::string_view{"_NET_WM_WINDOW_TYPE_NOTIFICATION"},
    std::string_view{"_NET_WM_WINDOW_TYPE_COMBO"},
    std::string_view{"_NET_WM_WINDOW_TYPE_DND"},
    std::string_view{"_NET_WM_WINDOW_TYPE_DOCK"},
    std::string_view{"_NET_WM_WINDOW_TYPE_DESKTOP"},
};

// The first item of WM_STATE holds this value while a window is iconified.
constexpr std::uint32_t kIconicState = 3;

// Every read for one window. They are all sent for every client before the first reply is
// awaited, so a scan costs a fixed handful of round trips however many windows there are.
struct WindowReads {
  PropertyRead pid, net_name, name, net_state, wm_state, type, role;
  xcb_get_geometry_cookie_t geometry{};
};

// Only queues requests and waits for nothing. A property whose atom is missing on this server is
// not requested, and its take() later gives null.
WindowReads send_reads(xcb_connection_t* c, xcb_window_t w, const std::vector<xcb_atom_t>& atoms) {
  constexpr auto kAny = XCB_GET_PROPERTY_TYPE_ANY;
  WindowReads r;
  r.pid = PropertyRead(c, w, atoms[NetWmPid], XCB_ATOM_CARDINAL, 1);
  // Text is requested with any type because clients store it under different ones; decode_text
  // picks the decoding from the type in the reply.
  r.net_name = PropertyRead(c, w, atoms[NetWmName], kAny, x11::kMaxPropertyLongs);
  r.name = PropertyRead(c, w, XCB_ATOM_WM_NAME, kAny, x11::kMaxPropertyLongs);
  r.net_state = PropertyRead(c, w, atoms[NetWmState], XCB_ATOM_ATOM, x11::kMaxPropertyLongs);
  // WM_STATE is both the name and the type of this property.
  r.wm_state = PropertyRead(c, w, atoms[WmState], atoms[WmState], 2);
  // A window may list several types in order of preference; one item is enough because only the
  // first is used.
  r.type = PropertyRead(c, w, atoms[NetWmWindowType], XCB_ATOM_ATOM, 1);
  r.role = PropertyRead(c, w, atoms[WmWindowRole], kAny, x11::kMaxPropertyLongs);
  r.geometry = xcb_get_geometry(c, w);
  return r;
}

// Collects the replies into a record; the window type comes back as an atom still to be named.
WindowInfo read_window(xcb_connection_t* c, WindowReads& r, const std::vector<xcb_atom_t>& atoms,
                       const x11::WindowManager& manager, xcb_atom_t& type_atom) {
  WindowInfo info;
  xcb_generic_error_t* error = nullptr;
  // When the window has vanished the reply is null, and width and height keep their defaults.
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, r.geometry, &error));
  std::free(error);
  if (geometry) {
    info.width = geometry->width;
    info.height = geometry->height;
  }

  const x11::TextTypes text_types{atoms[Utf8String], atoms[CompoundText]};
  // Both names are taken even when the first one suffices, so neither reply is left waiting in the
  // connection.
  auto net_name = r.net_name.take(c);
  auto name = r.name.take(c);
  info.title = x11::decode_text(net_name.get(), text_types);
  // WM_NAME is only a fallback for a _NET_WM_NAME that is absent or undecodable. An empty
  // _NET_WM_NAME still counts as a title.
  if (!info.title) info.title = x11::decode_text(name.get(), text_types);

  auto role = r.role.take(c);
  // The subrole carries WM_WINDOW_ROLE; the role field is filled later by list_windows from the
  // window type.
  info.subrole = x11::decode_text(role.get(), text_types);

  // Managers that unmap the windows of other workspaces mark them Iconic too, so where the
  // manager keeps _NET_WM_STATE_HIDDEN, that flag alone tells a minimized window.
  bool hidden = false;
  auto net_state = r.net_state.take(c);
  for (auto atom : x11::items32(net_state.get()))
    if (atom != XCB_ATOM_NONE && atom == atoms[NetWmStateHidden]) hidden = true;
  auto wm_state = r.wm_state.take(c);
  auto state = x11::items32(wm_state.get());
  const bool iconic = !state.empty() && state[0] == kIconicState;
  info.minimized = manager.supports_hidden ? hidden : (hidden || iconic);

  auto type = r.type.take(c);
  auto types = x11::items32(type.get());
  // XCB_ATOM_NONE tells list_windows that there is no type to name.
  type_atom = types.empty() ? xcb_atom_t{XCB_ATOM_NONE} : types[0];
  return info;
}

// Waits for a name request sent earlier; absent when it failed. The name in the reply has no
// terminating zero, so its length must be passed along.
std::optional<std::string> atom_name(xcb_connection_t* c, xcb_get_atom_name_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, &error));
  std::free(error);
  if (!reply) return std::nullopt;
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

std::vector<WindowInfo> list_windows(std::int32_t pid) {
  if (pid <= 0) return {};
  x11::Connection conn;
  if (!conn.ok()) return {};
  xcb_connection_t* c = conn.get();
  const auto atoms = x11::lookup_atoms(c, kAtomNames);
  if (atoms[NetWmPid] == XCB_ATOM_NONE) return {};  // no client has ever named its process

  const auto manager =
      x11::window_manager(conn, {atoms[NetSupportingWmCheck], atoms[NetSupported], atoms[NetWmStateHidden]});
  const auto clients = x11::client_windows(conn, manager, atoms[NetClientList], atoms[WmState]);
  std::vector<WindowReads> reads;
  reads.reserve(clients.size());
  // The position in reads is the only link back to the client, and no reply is awaited inside this
  // loop.
  for (auto w : clients) reads.push_back(send_reads(c, w, atoms));

  std::vector<WindowInfo> result;
  std::vector<xcb_atom_t> types;
  for (auto& r : reads) {
    auto pid_reply = r.pid.take(c);
    auto value = x11::items32(pid_reply.get());
    // A window without _NET_WM_PID belongs to nobody here and is left out. The cast keeps the
    // value because pid was checked to be positive.
    const bool ours = !value.empty() && value[0] == static_cast<std::uint32_t>(pid);
    xcb_atom_t type = XCB_ATOM_NONE;
    WindowInfo info = read_window(c, r, atoms, manager, type);  // also drains the replies of other windows
    if (!ours) continue;
    result.push_back(std::move(info));
    // Stays parallel to result: types[i] is the type atom of result[i].
    types.push_back(type);
  }

  // Standard window types are named from the lookup above; any other needs a request.
  std::vector<std::optional<xcb_get_atom_name_cookie_t>> unknown(result.size());
  for (std::size_t i = 0; i < result.size(); ++i) {
    // This test must come before the comparison below: a standard type missing on the server is
    // also XCB_ATOM_NONE in atoms, so an untyped window would otherwise match it and get a wrong
    // role.
    if (types[i] == XCB_ATOM_NONE) continue;
    for (std::size_t k = FirstWindowType; k < kAtomNames.size(); ++k) {
      if (atoms[k] == types[i]) result[i].role = std::string(kAtomNames[k]);
    }
    // The requests are all sent in this loop and awaited in the next, so several unknown types
    // still share one round trip.
    if (!result[i].role) unknown[i] = xcb_get_atom_name(c, types[i]);
  }
  for (std::size_t i = 0; i < result.size(); ++i)
    if (unknown[i]) result[i].role = atom_name(c, *unknown[i]);
  return result;
}

}  // namespace huddle_detect::ax
