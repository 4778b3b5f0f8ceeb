#pragma once
// The reader of the permission-state file's text: `{"systemAudioGranted":<bool>}` with keys in
// any order and other keys skipped, or the positional form `[<bool>]`.
#include <expected>
#include <string>
#include <string_view>

namespace app_lib::permission_file {

// The `systemAudioGranted` the text holds, or a description of why it is not a valid record.
// Blanks (space, tab, line feed, carriage return) may surround the value.
std::expected<bool, std::string> read_persisted_permission_state(std::string_view text);

}  // namespace app_lib::permission_file
