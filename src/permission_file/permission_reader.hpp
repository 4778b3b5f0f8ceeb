#pragma once
// The reader of the permission-state file's text: `{"systemAudioGranted":<bool>}` with keys in
// any order and other keys skipped, or the positional form `[<bool>]`.
#include <expected>
#include <string>
#include <string_view>

namespace app_lib::permission_file {

// The `systemAudioGranted` the text holds, or a description of why it is not a valid record.
// The text must be one JSON value (RFC 8259) and nothing else: only blanks, tabs, line feeds
// and carriage returns may surround it (no byte-order mark, no NUL). Skipped values are checked
// for their form alone, whatever their size or depth; syntax errors are described as
// "parse error at line L, column C: …".
std::expected<bool, std::string> read_persisted_permission_state(std::string_view text);

}  // namespace app_lib::permission_file
