/*
 * Finds the client windows of an X display in two steps. window_manager comes first and tells
 * whether a manager is alive; client_windows takes that result and reads the manager's list, or
 * else walks the root's children. The walk sends the requests for all top-level windows before it
 * reads the first reply, which saves a round trip per window. Failed replies count as missing data
 * and are not reported.
 */
#include "client_windows.hpp"

namespace huddle_detect::x11 {
namespace {

constexpr std::uint32_t kWithdrawnState = 0;

std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_query_tree_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, cookie, &error));
  // XCB hands the error over to the caller, who must free it. The children are then copied out,
  // because they lie inside the reply and go away with it.
  std::free(error);
  if (!reply) return {};
  const auto* kids = xcb_query_tree_children(reply.get());
  return {kids, kids + xcb_query_tree_children_length(reply.get())};
}

// Whether the WM_STATE read names a managed (normal or iconic) window.
bool managed(PropertyRead& read, xcb_connection_t* c) {
  auto reply = read.take(c);
  auto state = items32(reply.get());
  return !state.empty() && state[0] != kWithdrawnState;
}

std::vector<xcb_window_t> clients_from_tree(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wm_state) {
  const auto tops = children_of(c, xcb_query_tree(c, root));

  struct Top {
    PropertyRead state;
    xcb_get_window_attributes_cookie_t attributes{};
    xcb_query_tree_cookie_t tree{};
  };
  std::vector<Top> pending(tops.size());
  for (std::size_t i = 0; i < tops.size(); ++i) {
    pending[i].state = PropertyRead(c, tops[i], wm_state, wm_state, 2);
    pending[i].attributes = xcb_get_window_attributes(c, tops[i]);
    // Without the atom no child can carry the property, so the tree is not requested. The same
    // condition must guard the read below, or it would wait on a cookie that was never issued.
    if (wm_state != XCB_ATOM_NONE) pending[i].tree = xcb_query_tree(c, tops[i]);
  }

  std::vector<xcb_window_t> clients;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    auto& top = pending[i];
    const bool own_state = managed(top.state, c);

    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, top.attributes, &error));
    std::free(error);

    std::vector<xcb_window_t> inner;
    // Read before the early continue, so that no reply stays unclaimed on the connection.
    if (wm_state != XCB_ATOM_NONE) inner = children_of(c, top.tree);
    if (own_state) {
      clients.push_back(tops[i]);
      continue;
    }
    // Comes after the WM_STATE check, so a window with that state counts even if it is
    // override-redirect.
    if (!attrs || attrs->override_redirect) continue;

    std::vector<PropertyRead> inner_states;
    inner_states.reserve(inner.size());
    for (auto w : inner) inner_states.emplace_back(c, w, wm_state, wm_state, 2);
    bool found = false;
    for (std::size_t k = 0; k < inner.size(); ++k) {
      // managed() stands first so that each reply is taken even after a client was found; only the
      // first match is kept.
      if (managed(inner_states[k], c) && !found) {
        clients.push_back(inner[k]);
        found = true;
      }
    }
    if (!found && attrs->map_state == XCB_MAP_STATE_VIEWABLE) clients.push_back(tops[i]);
  }
  return clients;
}

}  // namespace

WindowManager window_manager(const Connection& conn, const ManagerAtoms& atoms) {
  xcb_connection_t* c = conn.get();
  if (atoms.supporting_wm_check == XCB_ATOM_NONE) return {};
  // Both requests are issued before either reply is awaited, and both replies are taken before the
  // first return that follows.
  PropertyRead root_check(c, conn.root(), atoms.supporting_wm_check, XCB_ATOM_WINDOW, 1);
  PropertyRead supported(c, conn.root(), atoms.supported, XCB_ATOM_ATOM, kMaxPropertyLongs);
  auto root_reply = root_check.take(c);
  auto named = items32(root_reply.get());
  auto supported_reply = supported.take(c);
  if (named.empty() || named[0] == XCB_WINDOW_NONE) return {};

  // The check window names itself; a window that is gone answers nothing.
  auto own = PropertyRead(c, named[0], atoms.supporting_wm_check, XCB_ATOM_WINDOW, 1).take(c);
  auto own_items = items32(own.get());
  if (own_items.empty() || own_items[0] != named[0]) return {};

  WindowManager manager{.live = true};
  if (atoms.state_hidden != XCB_ATOM_NONE)
    for (auto atom : items32(supported_reply.get()))
      if (atom == atoms.state_hidden) manager.supports_hidden = true;
  return manager;
}

std::vector<xcb_window_t> client_windows(const Connection& conn, const WindowManager& manager,
                                         xcb_atom_t net_client_list, xcb_atom_t wm_state) {
  xcb_connection_t* c = conn.get();
  if (manager.live) {
    auto list = PropertyRead(c, conn.root(), net_client_list, XCB_ATOM_WINDOW, kMaxPropertyLongs).take(c);
    // A list without items is returned as it is; the tree is walked only when there is no reply.
    if (list) {
      auto items = items32(list.get());
      return {items.begin(), items.end()};
    }
  }
  return clients_from_tree(c, conn.root(), wm_state);
}

}  // namespace huddle_detect::x11
