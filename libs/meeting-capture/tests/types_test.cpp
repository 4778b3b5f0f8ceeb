/*
 * Pins the text that transcript segments, enum values and capture errors turn into. All tests but
 * the one for ill-formed UTF-8 compare the whole string, so a renamed key, a changed key order or
 * an added space fails here.
 */
#include "meeting_capture/types.hpp"

#include <gtest/gtest.h>

namespace mc = meeting_capture;

TEST(TranscriptSegmentJson, CompactInFixedOrder) {
  mc::TranscriptSegment s{mc::AudioChannel::Mixed, 1200, 4350, "Guten Morgen"};
  EXPECT_EQ(mc::to_json_string(s), R"({"channel":"mixed","startMs":1200,"endMs":4350,"text":"Guten Morgen"})");
}

TEST(TranscriptSegmentJson, EscapesOnlyWhatJsonRequires) {
  mc::TranscriptSegment s{mc::AudioChannel::Mixed, 0, 16, "a\"b\\c\nd\x01 \xC3\xBC"};
  EXPECT_EQ(mc::to_json_string(s),
            "{\"channel\":\"mixed\",\"startMs\":0,\"endMs\":16,\"text\":\"a\\\"b\\\\c\\nd\\u0001 \xC3\xBC\"}");
}

// Without a string conversion for the enum, nlohmann::json would store its number and dump() would
// give bare digits.
TEST(EnumJson, BareStrings) {
  EXPECT_EQ(nlohmann::json(mc::CaptureStatus::Finalizing).dump(), "\"finalizing\"");
  EXPECT_EQ(nlohmann::json(mc::AudioChannel::Others).dump(), "\"others\"");
  EXPECT_EQ(nlohmann::json(mc::AudioChannel::Me).dump(), "\"me\"");
  EXPECT_EQ(nlohmann::json(mc::CaptureStatus::Idle).dump(), "\"idle\"");
}

TEST(CaptureErrorText, EveryKind) {
  // Two different strings, so that swapping expected and got would show in the message.
  const std::string a(64, 'a'), b(64, 'b');
  struct Case {
    mc::CaptureError error;
    std::string text;
  } cases[] = {
      {{mc::CaptureError::NoInputDevice{}}, "no default input device found"},
      {{mc::CaptureError::AudioDevice{"x"}}, "audio device error: x"},
      {{mc::CaptureError::CoreAudio{"y"}}, "core audio error: y"},
      {{mc::CaptureError::ModelDownload{"z"}}, "model download failed: z"},
      {{mc::CaptureError::ChecksumMismatch{a, b}}, "model checksum mismatch: expected " + a + ", got " + b},
      {{mc::CaptureError::Whisper{"w"}}, "whisper error: w"},
      {{mc::CaptureError::NotRunning{}}, "capture not running"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(TranscriptSegmentJson, IllFormedUtf8StillWrites) {
  // The byte FF never occurs in UTF-8, and nlohmann's dump() throws on it by default. Only valid
  // JSON is required here, not a particular replacement.
  mc::TranscriptSegment s{mc::AudioChannel::Mixed, 0, 16, "ok \xff"};
  const auto text = mc::to_json_string(s);
  EXPECT_TRUE(nlohmann::json::accept(text)) << text;
}
