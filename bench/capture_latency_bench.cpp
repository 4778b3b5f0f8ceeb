// Meeting notes at the page: how long after the end of a spoken sentence its transcript segment
// reaches the page, next to the transcription provider's own time for the same audio measured in
// the same run; and how long start_capture takes to "recording" with the model present.
//
// The way is split into hops from the engine's trace (QUILLORA_CAPTURE_TRACE, set for the app):
//   speech end -> at the source    the sentence's last sound played by the audio server until the
//                                  segment's end reaches the engine's source (the engine's time line
//                                  follows the times its sources are handed audio), less the
//                                  segment's 256 ms hangover: the server's and the player's buffers
//                                  and the detector's own tail after speech
//   at the source -> cut           the mixer's lag and the ingest thread up to the segmenter's cut
//   cut -> transcriber             waiting in the segment queue
//   transcription                  the transcriber's call
//   transcriber -> page            the event through the shell's main loop into the page
//
// Runs the application binary of the end-to-end build on a private audio server and X display:
//   bash tests/support/with-pulse.sh bash tests/support/with-x11.sh build-e2e/bench/capture_latency_bench [sentences]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "capture_app_run.hpp"
#include "sound/audio_server.hpp"
#include "vad.hpp"
#include "whisper_provider.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace mt = meeting_capture::test;

double now_ms() {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count()) /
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
    "Guten Morgen, wir beginnen jetzt mit dem Meeting.",  "Unser Projekt ist im Zeitplan.",
    "Wir verschieben den Termin auf nächste Woche.",      "Die Zahlen für den Umsatz sind gut.",
    "Bitte schickt mir die Unterlagen bis Freitag.",      "Das Team hat die neue Version fertig gestellt.",
    "Wir brauchen noch eine Entscheidung zum Budget.",    "Der Kunde möchte eine Vorführung im März.",
    "Ich übernehme die Aufgabe mit der Dokumentation.",   "Vielen Dank, wir sehen uns morgen wieder.",
    "Die Präsentation ist auf dem gemeinsamen Laufwerk.", "Lasst uns die offenen Fragen am Ende klären.",
};

// The engine's trace lines: hop → (segment start_ms, end_ms) → wall clock in ms.
using Trace = std::map<std::string, std::map<std::pair<std::uint64_t, std::uint64_t>, double>>;

Trace read_trace(const fs::path& log) {
  Trace trace;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("[capture-trace] ")) continue;
    std::istringstream fields(line.substr(16));
    std::string hop;
    std::uint64_t start = 0, end = 0;
    double wall = 0.0;
    if (fields >> hop >> start >> end >> wall) trace[hop].emplace(std::make_pair(start, end), wall);
  }
  return trace;
}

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

  setenv("QUILLORA_CAPTURE_TRACE", "1", 1);  // the app inherits it
  CaptureAppRun app;
  if (!app.start(dir.path() / "app.log")) return 1;
  auto run = [&](const std::string& body) { return app.run(body); };
  run("window.segments = []; window.recordingAt = 0;"
      "await window.__webviewShell.listen('transcript:segment', (e) => segments.push([Date.now(), e.payload.text, "
      "e.payload.startMs, e.payload.endMs]));"
      "await window.__webviewShell.listen('capture:status', (e) => {"
      "  if (e.payload.status == 'recording') recordingAt = Date.now(); });"
      "return null;");

  // start_capture → "recording", model present (the model load included).
  auto started =
      run("const t0 = Date.now(); await window.__webviewShell.invoke('start_capture', {});"
          "return [t0, Date.now(), recordingAt];");
  if (!started.ok) {
    std::fprintf(stderr, "start_capture failed: %s\n", started.error.c_str());
    return 1;
  }
  double start_to_event = started.value[2].get<double>() - started.value[0].get<double>();
  double start_to_answer = started.value[1].get<double>() - started.value[0].get<double>();

  std::vector<double> latency;
  std::vector<double> played_end;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;  // the segment that carried each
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
      auto it = std::find_if(arrived.begin(), arrived.end(),
                             [&](auto& s) { return s[0].template get<double>() > speech_end; });
      if (it != arrived.end()) {
        latency.push_back((*it)[0].get<double>() - speech_end);
        played_end.push_back(speech_end);
        reported.emplace_back((*it)[2].get<std::uint64_t>(), (*it)[3].get<std::uint64_t>());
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

  // The hops of each reported segment from the engine's trace.
  const Trace trace = read_trace(dir.path() / "app.log");
  const auto trace_start = trace.find("start");
  if (trace_start == trace.end() || trace_start->second.empty()) {
    std::fprintf(stderr, "the app wrote no trace\n");
  } else {
    const double engine_zero = trace_start->second.begin()->second;
    std::vector<double> to_source, to_cut, queued, transcribing, to_page;
    for (std::size_t i = 0; i < reported.size(); ++i) {
      auto at = [&](const char* hop) {
        auto h = trace.find(hop);
        if (h == trace.end()) return -1.0;
        auto t = h->second.find(reported[i]);
        return t == h->second.end() ? -1.0 : t->second;
      };
      const double cut = at("cut"), begun = at("transcribe"), done = at("transcribed");
      if (cut < 0 || begun < 0 || done < 0) continue;
      const double at_source = engine_zero + static_cast<double>(reported[i].second);
      to_source.push_back(at_source - 256.0 - played_end[i]);
      to_cut.push_back(cut - at_source);
      queued.push_back(begun - cut);
      transcribing.push_back(done - begun);
      to_page.push_back(played_end[i] + latency[i] - done);
    }
    if (!to_source.empty()) {
      std::printf("\nhops of the %zu reported segments (engine trace):\n", to_source.size());
      print("  speech end -> at the source (less hangover)", summarize(to_source));
      print("  hangover", summarize(std::vector<double>(to_source.size(), 256.0)));
      print("  at the source -> cut", summarize(to_cut));
      print("  cut -> transcriber", summarize(queued));
      print("  transcription", summarize(transcribing));
      print("  transcriber -> page", summarize(to_page));
    }
  }
  std::printf("start_capture -> \"recording\" event %6.0f ms, -> answer %6.0f ms (model present)\n", start_to_event,
              start_to_answer);
  return 0;
}
