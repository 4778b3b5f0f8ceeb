/*
 * Reads one text property over the caller's connection: the atoms are looked up in one batch, the
 * property is requested with any type, and decode_text gets the two text atoms to tell encodings
 * apart.
 */
#include <array>

#include "huddle_detect/ax.hpp"
#include "x11_session.hpp"

namespace huddle_detect::ax {

std::optional<std::string> copy_string_attr(Element element, std::string_view attribute) {
  xcb_connection_t* c = element.connection;
  if (c == nullptr || xcb_connection_has_error(c) != 0 || attribute.empty()) return std::nullopt;
  const std::array<std::string_view, 3> names = {attribute, "UTF8_STRING", "COMPOUND_TEXT"};
  const auto atoms = x11::lookup_atoms(c, names);
  auto reply =
      x11::PropertyRead(c, element.window, atoms[0], XCB_GET_PROPERTY_TYPE_ANY, x11::kMaxPropertyLongs).take(c);
  return x11::decode_text(reply.get(), {atoms[1], atoms[2]});
}

}  // namespace huddle_detect::ax
