#pragma once
// The permission-state file: `capture-permissions.json` in the application data directory keeps
// the system-audio grant across runs (never the microphone's, which the system holds).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::permission_file {

inline constexpr const char* kFileName = "capture-permissions.json";

// The grant the file holds; none when there is no file. A file that cannot be read as UTF-8
// text fails with "Konnte Permission-Status nicht lesen: …", one that is no valid record with
// "Konnte Permission-Status nicht auswerten: …". Only a regular file of at most 4 KiB is read,
// and nothing waits for it: anything else is a read error.
std::expected<std::optional<bool>, std::string> read_grant(const std::filesystem::path& file);

// Makes the file's folder, then writes the grant compactly, replacing the file in one step: a
// reader at the same moment sees the old content or the new one, never a part. No temporary
// file outlives its writer: one left by a writer that died is removed by the next.
std::expected<void, std::string> write_grant(const std::filesystem::path& file, bool system_audio_granted);

}  // namespace app_lib::permission_file
