// Fuzz target for the permission-state file's reader.
//
// Invariants checked besides memory safety:
// - every accepted text parses as JSON and holds the accepted value: an object whose
//   `systemAudioGranted` is that boolean, or an array of exactly that one boolean;
// - every text that parses as an array of one boolean is accepted with that boolean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "permission_file/permission_reader.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = app_lib::permission_file::read_persisted_permission_state(text);
  auto tree = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (read) {
    if (tree.is_discarded()) fail("accepted a text that is no JSON", text);
    if (tree.is_object()) {
      auto it = tree.find("systemAudioGranted");
      if (it == tree.end() || !it->is_boolean() || it->get<bool>() != *read) fail("accepted another value", text);
    } else if (tree.is_array()) {
      if (tree.size() != 1 || !tree[0].is_boolean() || tree[0].get<bool>() != *read)
        fail("accepted another array", text);
    } else {
      fail("accepted a bare value", text);
    }
  } else if (!tree.is_discarded() && tree.is_array() && tree.size() == 1 && tree[0].is_boolean()) {
    fail("refused an array of one boolean", text);
  }
  return 0;
}
