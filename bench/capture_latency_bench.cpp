// Meeting notes at the page: how long after the end of a spoken sentence its transcript segment
// reaches the page, next to the transcription provider's own time for the same audio measured in
// the same run; and how long start_capture takes to "recording" with the model present.
//
// Runs the application binary of the end-to-end build on a private audio server and X display:
//   bash tests/support/with-pulse.sh bash tests/support/with-x11.sh build-e2e/bench/capture_latency_bench [sentences]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "sound/audio_server.hpp"
#include "capture_app_run.hpp"
#include "vad.hpp"
#include "whisper_provider.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace mt = meeting_capture::test;

double now_ms() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

struct Summary {
  double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
};

Summary summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.1), at(0.9), v.front(), v.back()};
}

void print(const char* what, const Summary& s) {
  std::printf("%-44s median %7.0f ms   p10 %7.0f   p90 %7.0f   min %7.0f   max %7.0f\n", what, s.median, s.p10, s.p90,
              s.min, s.max);
}

const std::vector<std::string> kSentences = {
    "Guten Morgen, wir beginnen jetzt mit dem Meeting.",
    "Unser Projekt ist im Zeitplan.",
    "Wir verschieben den Termin auf nächste Woche.",
    "Die Zahlen für den Umsatz sind gut.",
    "Bitte schickt mir die Unterlagen bis Freitag.",
    "Das Team hat die neue Version fertig gestellt.",
    "Wir brauchen noch eine Entscheidung zum Budget.",
    "Der Kunde möchte eine Vorführung im März.",
    "Ich übernehme die Aufgabe mit der Dokumentation.",
    "Vielen Dank, wir sehen uns morgen wieder.",
    "Die Präsentation ist auf dem gemeinsamen Laufwerk.",
    "Lasst uns die offenen Fragen am Ende klären.",
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::min<std::size_t>(std::stoul(argv[1]), kSentences.size()) : 10;
  const fs::path model = QUILLORA_BASE_TEST_MODEL;
  if (!prepare_capture_app_data(model)) return 1;

  mt::TempDir dir;
  std::vector<mt::SpokenAudio> audio;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) {
    audio.push_back(mt::german_speech({kSentences[i]}, 0.3, 0.0, 0.3, dir.path()));
    files.push_back(mt::write_wav16k(dir.path() / ("s" + std::to_string(i) + ".wav"), audio.back().samples()));
  }

  CaptureAppRun app;
  if (!app.start(dir.path() / "app.log")) return 1;
  auto run = [&](const std::string& body) { return app.run(body); };
  run("window.segments = []; window.recordingAt = 0;"
      "await window.__webviewShell.listen('transcript:segment', (e) => segments.push([Date.now(), e.payload.text]));"
      "await window.__webviewShell.listen('capture:status', (e) => {"
      "  if (e.payload.status == 'recording') recordingAt = Date.now(); });"
      "return null;");

  // start_capture → "recording", model present (the model load included).
  auto started = run("const t0 = Date.now(); await window.__webviewShell.invoke('start_capture', {});"
                     "return [t0, Date.now(), recordingAt];");
  if (!started.ok) {
    std::fprintf(stderr, "start_capture failed: %s\n", started.error.c_str());
    return 1;
  }
  double start_to_event = started.value[2].get<double>() - started.value[0].get<double>();
  double start_to_answer = started.value[1].get<double>() - started.value[0].get<double>();

  std::vector<double> latency;
  std::vector<double> played_end;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t before = run("return segments.length;").value.get<std::size_t>();
    double launched = now_ms();
    mt::Playback playback(i % 2 ? "micfeed" : "speaker", files[i]);
    playback.wait();
    const double speech_end = launched + static_cast<double>(audio[i].speech().back().end) / 16.0;
    // The first segment to arrive after the sentence ended carries its end.
    nlohmann::json arrived;
    for (int tries = 0; tries < 600; ++tries) {
      arrived = run("return segments.slice(" + std::to_string(before) + ");").value;
      auto it = std::find_if(arrived.begin(), arrived.end(), [&](auto& s) { return s[0].template get<double>() > speech_end; });
      if (it != arrived.end()) {
        latency.push_back((*it)[0].get<double>() - speech_end);
        std::printf("sentence %2zu: %6.0f ms  \"%s\"\n", i + 1, latency.back(), (*it)[1].get<std::string>().c_str());
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1500ms);
  }
  run("await window.__webviewShell.invoke('stop_capture'); return null;");

  // The provider alone on the same sentences: the speech with the segmenter's pre-roll and
  // hangover around it, as the engine cuts it.
  auto loaded = meeting_capture::WhisperModel::load(model);
  if (!loaded) return 1;
  auto provider = loaded->create_provider(4);
  if (!provider) return 1;
  const std::size_t pre = meeting_capture::PRE_ROLL_FRAMES * 256, post = meeting_capture::HANGOVER_FRAMES * 256;
  std::vector<double> transcription;
  for (auto& a : audio) {
    auto speech = a.speech().back();
    std::size_t begin = speech.begin > pre ? speech.begin - pre : 0;
    std::size_t end = std::min(a.samples().size(), speech.end + post);
    std::span<const float> segment(a.samples().data() + begin, end - begin);
    double t0 = now_ms();
    (void)provider->transcribe(segment, std::string("de"));
    transcription.push_back(now_ms() - t0);
  }

  std::printf("\n%zu sentences, %zu segments seen at the page\n", count, latency.size());
  if (latency.empty()) return 1;
  print("end of sentence -> transcript:segment at page", summarize(latency));
  print("provider's own transcription (same audio)", summarize(transcription));
  std::vector<double> beyond;
  const double fixed = 256.0 + 250.0;  // hangover and the mixer's lag
  auto tr = summarize(transcription);
  for (double l : latency) beyond.push_back(l - fixed - tr.median);
  print("beyond hangover + mixer lag + transcription", summarize(beyond));
  std::printf("start_capture -> \"recording\" event %6.0f ms, -> answer %6.0f ms (model present)\n", start_to_event,
              start_to_answer);
  return 0;
}
