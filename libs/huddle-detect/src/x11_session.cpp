/*
 * Wraps the XCB calls a window scan needs: opening the connection, looking up atoms, reading
 * properties and decoding their values. Requests and replies are kept apart so that callers can
 * send many before waiting. Failures come back as null replies, XCB_ATOM_NONE or empty results,
 * and error objects are freed on the spot.
 */
#include "x11_session.hpp"

#include "utf8/utf8.hpp"

namespace huddle_detect::x11 {

Connection::Connection() {
  int screen = 0;
  conn_ = xcb_connect(nullptr, &screen);
  if (!ok()) return;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  // xcb_connect reports the default screen as a number, so the list is walked to that position. If
  // it is not reached, root_ stays XCB_WINDOW_NONE.
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen) {
      root_ = it.data->root;
      break;
    }
  }
}

Connection::~Connection() {
  if (conn_ != nullptr) xcb_disconnect(conn_);  // also frees a connection that failed to open
}

// Asks for the current state, so a connection that breaks after opening stops being ok.
bool Connection::ok() const { return conn_ != nullptr && xcb_connection_has_error(conn_) == 0; }

std::vector<xcb_atom_t> lookup_atoms(xcb_connection_t* c, std::span<const std::string_view> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (auto name : names)
    cookies.push_back(xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()));
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (auto cookie : cookies) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, &error));
    std::free(error);
    // A failed lookup still adds an entry, which keeps atoms[i] matched to names[i] for callers
    // that index by position.
    atoms.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
  }
  return atoms;
}

// Sends nothing for a missing atom. A value longer than max_longs units is cut off at that length.
PropertyRead::PropertyRead(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                           std::uint32_t max_longs) {
  if (property == XCB_ATOM_NONE) return;
  cookie_ = xcb_get_property(c, 0, window, property, type, 0, max_longs);
  sent_ = true;
}

Reply<xcb_get_property_reply_t> PropertyRead::take(xcb_connection_t* c) {
  if (!sent_) return nullptr;
  // A reply can be fetched only once per cookie, so a second take() returns null.
  sent_ = false;
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie_, &error));
  std::free(error);
  if (reply && reply->type == XCB_ATOM_NONE) reply.reset();  // the property is not set
  return reply;
}

// The span points into the reply, so the caller must keep the reply alive while using it. A
// property of another type than requested arrives without data and gives an empty span.
std::span<const std::uint32_t> items32(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32) return {};
  // xcb_get_property_reply_t is not const-correct in its accessors.
  auto* r = const_cast<xcb_get_property_reply_t*>(reply);
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
  // The length is in bytes: three atoms report 12, and 12 / 4 gives 3 items.
  return {data, static_cast<std::size_t>(xcb_get_property_value_length(r)) / 4};
}

std::optional<std::string> decode_text(const xcb_get_property_reply_t* reply, const TextTypes& types) {
  if (reply == nullptr || reply->format != 8) return std::nullopt;
  auto* r = const_cast<xcb_get_property_reply_t*>(reply);
  const std::string_view bytes(static_cast<const char*>(xcb_get_property_value(r)),
                               static_cast<std::size_t>(xcb_get_property_value_length(r)));
  // The check against XCB_ATOM_NONE keeps an atom missing on this server from matching any reply.
  if (types.utf8_string != XCB_ATOM_NONE && reply->type == types.utf8_string)
    return utf8::repaired(bytes, utf8::Malformed::WholeSequence);
  if (reply->type == XCB_ATOM_STRING) return utf8::from_latin1(bytes);
  // An escape byte can switch to another character set, so such text is given up rather than
  // misread as Latin-1.
  if (types.compound_text != XCB_ATOM_NONE && reply->type == types.compound_text &&
      bytes.find('\x1b') == std::string_view::npos)
    return utf8::from_latin1(bytes);
  return std::nullopt;
}

}  // namespace huddle_detect::x11
