// A whole capture with the real speech model: German speech played into the audio server, once
// as system audio and once into the microphone, reaches the event sink as the right words.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "audio/mic.hpp"
#include "audio/system.hpp"
#include "pipeline.hpp"
#include "sound/audio_server.hpp"
#include "sound/speech_test_threads.hpp"
#include "sound/words.hpp"

namespace meeting_capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Spoken {
  const char* sink;  // "speaker" is system audio, "micfeed" speaks into the microphone
  const char* sentence;
  std::vector<std::string> key_words;
};

TEST(PipelineSpeech, GermanSpeechFromBothSourcesArrivesAsTheRightWords) {
  const fs::path model = QUILLORA_BASE_TEST_MODEL;
  if (model.empty() || !fs::exists(model)) {
    GTEST_SKIP() << "the real base speech model is unavailable (its wheels could not be fetched when the build "
                    "was configured)";
  }
  // espeak-ng's German is hard for the base model (see the accuracy tests): a word now and then
  // comes out wrong, so the check asks for most key words, and for words from both sources.
  const std::vector<Spoken> spoken = {
      {"speaker", "Guten Morgen, wir beginnen jetzt mit dem Meeting.", {"morgen", "meeting"}},
      {"micfeed", "Unser Projekt ist im Zeitplan.", {"projekt", "zeitplan"}},
      {"speaker", "Wir verschieben den Termin auf nächste Woche.", {"termin", "woche"}},
      {"micfeed", "Die Zahlen für den Umsatz sind gut.", {"zahlen", "gut"}},
  };
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    const auto audio = test::german_speech({spoken[i].sentence}, 0.3, 0.0, 0.3, dir.path());
    ASSERT_FALSE(audio.samples().empty());
    files.push_back(test::write_wav16k(dir.path() / ("spoken-" + std::to_string(i) + ".wav"), audio.samples()));
  }

  test::EventLog log;
  auto capture = start_capture(model, "de", log.sink(), test::whisper_on_test_threads());
  ASSERT_TRUE(capture) << capture.error().text();
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    test::Playback playback(spoken[i].sink, files[i]);
    playback.wait();
    // A pause long enough for the segmenter to cut: 1.5 s of audio handled after the sentence.
    ASSERT_TRUE(log.wait_levels(AudioChannel::Others, test::Clock::now(), 0.0f, 15, 60s));
  }
  std::move(*capture).stop();
  ASSERT_TRUE(log.wait_finished(500s));

  std::string heard_text;
  for (const TranscriptSegment& s : log.transcripts()) {
    std::cout << "[" << s.start_ms << "-" << s.end_ms << " ms] " << s.text << "\n";
    heard_text += s.text + " ";
  }
  // A key word counts when a recognised word holds it ("Umsatzprojekt" holds "projekt").
  const auto heard = test::words(heard_text);
  auto was_heard = [&](const std::string& key) {
    return std::any_of(heard.begin(), heard.end(),
                       [&](const std::string& w) { return w.find(key) != std::string::npos; });
  };
  std::size_t keys = 0, found = 0;
  std::map<std::string, std::size_t> found_by_source;
  for (const Spoken& s : spoken) {
    for (const std::string& key : s.key_words) {
      ++keys;
      if (was_heard(key)) {
        ++found;
        ++found_by_source[s.sink];
      } else {
        std::cout << "not heard: \"" << key << "\" (" << s.sink << ")\n";
      }
    }
  }
  EXPECT_GE(found * 4, keys * 3) << found << " of " << keys << " key words in: " << heard_text;
  EXPECT_GT(found_by_source["speaker"], 0u) << "nothing heard from system audio";
  EXPECT_GT(found_by_source["micfeed"], 0u) << "nothing heard from the microphone";
}

std::vector<std::string> heard_words(test::EventLog& log) {
  std::string text;
  for (const TranscriptSegment& s : log.transcripts()) {
    std::cout << "[" << s.start_ms << "-" << s.end_ms << " ms] " << s.text << "\n";
    text += s.text + " ";
  }
  return test::words(text);
}

bool holds(const std::vector<std::string>& heard, const std::string& key) {
  return std::any_of(heard.begin(), heard.end(),
                     [&](const std::string& w) { return w.find(key) != std::string::npos; });
}

TEST(PipelineSpeech, SpeechFollowsTheOutputTheUserSwitchesToMidCapture) {
  const fs::path model = QUILLORA_BASE_TEST_MODEL;
  if (model.empty() || !fs::exists(model)) GTEST_SKIP() << "the real base speech model is unavailable";
  struct RestoreDevices {
    ~RestoreDevices() { test::restore_test_devices(); }
  } restore;
  // Headphones plugged in mid-meeting: a second output, kept running like the first.
  ASSERT_FALSE(test::load_module("module-null-sink sink_name=headphones rate=44100 channels=2").empty());
  if (test::audio_server() == "pulseaudio") {
    ASSERT_FALSE(test::load_module("module-loopback source=silence sink=headphones latency_msec=30").empty());
  }
  const std::vector<Spoken> spoken = {
      {"speaker", "Guten Morgen, wir beginnen jetzt mit dem Meeting.", {"morgen", "meeting"}},
      {"headphones", "Wir verschieben den Termin auf nächste Woche.", {"termin", "woche"}},
  };
  test::TempDir dir;
  test::EventLog log;
  auto capture = start_capture(model, "de", log.sink(), test::whisper_on_test_threads());
  ASSERT_TRUE(capture) << capture.error().text();
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    if (i == 1) {
      ASSERT_EQ(test::run_command({"pactl", "set-default-sink", "headphones"}), 0);
      ASSERT_TRUE(test::wait_until(
          [] { return test::recorded_source(audio::system::STREAM_NAME) == "headphones.monitor"; }, 10s));
    }
    const auto audio = test::german_speech({spoken[i].sentence}, 0.3, 0.0, 0.3, dir.path());
    const auto file = test::write_wav16k(dir.path() / ("switch-" + std::to_string(i) + ".wav"), audio.samples());
    test::Playback playback(spoken[i].sink, file);
    playback.wait();
    ASSERT_TRUE(log.wait_levels(AudioChannel::Others, test::Clock::now(), 0.0f, 15, 60s));
  }
  std::move(*capture).stop();
  ASSERT_TRUE(log.wait_finished(500s));
  const auto heard = heard_words(log);
  for (const Spoken& s : spoken) {
    EXPECT_TRUE(
        std::any_of(s.key_words.begin(), s.key_words.end(), [&](const std::string& k) { return holds(heard, k); }))
        << "nothing heard of \"" << s.sentence << "\" (played into " << s.sink << ")";
  }
}

// The audio server goes away mid-meeting and comes back (PulseAudio killed, PipeWire restarted
// after an update): what is said afterwards, by the others and into the microphone, is still
// transcribed in the same capture.
TEST(PipelineSpeech, SpeechAfterTheAudioServerRestartsIsTranscribed) {
  const fs::path model = QUILLORA_BASE_TEST_MODEL;
  if (model.empty() || !fs::exists(model)) GTEST_SKIP() << "the real base speech model is unavailable";
  const std::vector<Spoken> spoken = {
      {"speaker", "Guten Morgen, wir beginnen jetzt mit dem Meeting.", {"morgen", "meeting"}},
      {"speaker", "Wir verschieben den Termin auf nächste Woche.", {"termin", "woche"}},
      {"micfeed", "Die Zahlen für den Umsatz sind gut.", {"zahlen", "umsatz"}},
  };
  test::TempDir dir;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    const auto audio = test::german_speech({spoken[i].sentence}, 0.3, 0.0, 0.3, dir.path());
    files.push_back(test::write_wav16k(dir.path() / ("restart-" + std::to_string(i) + ".wav"), audio.samples()));
  }
  test::EventLog log;
  auto capture = MeetingCapture::start(model, "de", log.sink());
  ASSERT_TRUE(capture) << capture.error().text();
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    if (i == 1) {
      test::kill_audio_server();
      std::this_thread::sleep_for(1500ms);
      const auto restarted = test::Clock::now();
      test::start_audio_server();
      // Both sources are back once they record the default devices and their levels come again.
      ASSERT_TRUE(test::wait_until(
          [] {
            return test::recorded_source(audio::system::STREAM_NAME) == "speaker.monitor" &&
                   test::recorded_source(audio::mic::STREAM_NAME) == "mic";
          },
          60s))
          << "not recording the default devices after the restart";
      ASSERT_TRUE(log.wait_level(AudioChannel::Others, restarted, 0.0f, 60s)) << "no system audio after the restart";
      ASSERT_TRUE(log.wait_level(AudioChannel::Me, restarted, 0.0f, 60s)) << "no microphone after the restart";
    }
    test::Playback playback(spoken[i].sink, files[i]);
    playback.wait();
    ASSERT_TRUE(log.wait_levels(AudioChannel::Others, test::Clock::now(), 0.0f, 15, 60s));
  }
  std::move(*capture).stop();
  ASSERT_TRUE(log.wait_finished(500s));
  EXPECT_EQ(log.finished_count(), 1u);
  const auto heard = heard_words(log);
  for (std::size_t i = 1; i < spoken.size(); ++i) {
    EXPECT_TRUE(std::any_of(spoken[i].key_words.begin(), spoken[i].key_words.end(),
                            [&](const std::string& k) { return holds(heard, k); }))
        << "nothing heard of \"" << spoken[i].sentence << "\" (played into " << spoken[i].sink << " after the restart)";
  }
}

}  // namespace
}  // namespace meeting_capture
