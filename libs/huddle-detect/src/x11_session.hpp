#pragma once

// Small XCB helpers for one short-lived X connection. XCB returns every X error as a value on
// the request that caused it, so a window vanishing mid-scan or a server going away is just a
// failed read: nothing here touches Xlib's process-wide error handlers (which GTK owns).

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace huddle_detect::x11 {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A connection to $DISPLAY, closed when it goes out of scope.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const;
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

// Atoms by name, looked up without creating any (a read-only scan has no business adding atoms
// to the server; an atom nobody created is carried by no window). XCB_ATOM_NONE when missing.
std::vector<xcb_atom_t> lookup_atoms(xcb_connection_t* c, std::span<const std::string_view> names);

// A GetProperty request in flight, so that many can be sent before the first reply is awaited.
class PropertyRead {
 public:
  PropertyRead() = default;
  PropertyRead(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t max_longs);
  // The reply, or null when the request was not sent, failed, or the property is missing.
  Reply<xcb_get_property_reply_t> take(xcb_connection_t* c);

 private:
  bool sent_ = false;
  xcb_get_property_cookie_t cookie_{};
};

// 32-bit items of a property (windows, atoms, cardinals); empty for another format.
std::span<const std::uint32_t> items32(const xcb_get_property_reply_t* reply);

// The atoms that mark text properties besides the predefined STRING.
struct TextTypes {
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t compound_text = XCB_ATOM_NONE;
};

// A text property as UTF-8: UTF8_STRING (repaired where malformed), STRING (Latin-1) or
// COMPOUND_TEXT without escape sequences (which is Latin-1 too). Absent for anything else.
std::optional<std::string> decode_text(const xcb_get_property_reply_t* reply, const TextTypes& types);

// Longest property value read, in 32-bit units.
inline constexpr std::uint32_t kMaxPropertyLongs = 1u << 16;

}  // namespace huddle_detect::x11
