// Meeting notes end to end: the real application under Xvfb on a private audio server, with the
// real base speech model in its data folder under the product model's file name. The test page
// records every event as the JSON text it received, so key orders are checked as the page sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/stop_announcements.hpp"
#include "desktop/app_process.hpp"
#include "sound/audio_server.hpp"
#include "sound/words.hpp"
#include "web/test_web_app.hpp"
#include "web/web_app_suite.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace mt = meeting_capture::test;

const std::string kBinary = QUILLORA_APP_BINARY;
const fs::path kBaseModel = QUILLORA_BASE_TEST_MODEL;
constexpr const char* kIdentifier = "io.quillora.desktop";
constexpr const char* kGate = "Bitte zuerst Mikrofon- und Systemaudio-Zugriff im Scratchpad erlauben.";

// Listens to the four capture events; each lands in window.log as [name, JSON text].
const char* kListen =
    "window.log = [];"
    "for (const name of ['capture:status', 'capture:level', 'transcript:segment', 'model:download-progress'])"
    "  await window.__webviewShell.listen(name, (e) => log.push([name, JSON.stringify(e.payload)]));"
    "return null;";

std::string invoke(const std::string& cmd, const std::string& args = "{}") {
  return "return JSON.stringify(await window.__webviewShell.invoke('" + cmd + "', " + args + "));";
}

// A sentence said into one of the test devices, and the words a transcript of it must hold.
struct Spoken {
  const char* sink;
  const char* sentence;
  std::vector<std::string> key_words;
};

// Each sentence as German speech in a WAV file of its own under `dir`; empty if one cannot be made.
std::vector<fs::path> spoken_files(const std::vector<Spoken>& sentences, const fs::path& dir, const std::string& stem) {
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    auto audio = mt::german_speech({sentences[i].sentence}, 0.3, 0.0, 0.3, dir);
    if (audio.samples().empty()) return {};
    files.push_back(mt::write_wav16k(dir / (stem + "-" + std::to_string(i) + ".wav"), audio.samples()));
  }
  return files;
}

struct Logged {
  std::string name;
  std::string text;
  nlohmann::json value() const { return nlohmann::json::parse(text); }
};

class CaptureE2E : public WebAppSuite {
 protected:
  static void SetUpTestSuite() {
    data_root_ = std::getenv("XDG_DATA_HOME");
    WebAppSuite::SetUpTestSuite();
  }

  void SetUp() override {
    // Each test has its own data folder; the model is the real base model under the product's name.
    data_home_ = data_root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(app_data() / "models");
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  }
  void TearDown() override {
    if (app_) {
      EXPECT_TRUE(app_->alive()) << "the application ended during the test";
    }
    app_.reset();
  }

  fs::path app_data() const { return data_home_ / kIdentifier; }
  fs::path permission_file() const { return app_data() / "capture-permissions.json"; }
  fs::path stderr_file() const { return data_home_ / "quillora.stderr"; }
  // How often the application has written `line` (a whole line) to standard error.
  std::size_t stderr_lines(const std::string& line) const {
    std::istringstream in(read_file(stderr_file().string()));
    std::size_t count = 0;
    for (std::string got; std::getline(in, got);) count += got == line;
    return count;
  }
  bool place_model() const {
    if (kBaseModel.empty() || !fs::exists(kBaseModel)) return false;
    fs::create_symlink(kBaseModel, app_data() / "models" / "ggml-large-v3-turbo-q5_0.bin");
    return true;
  }

  std::string start_app() {
    auto since = web_->report_count();
    app_ = std::make_unique<AppProcess>(kBinary, std::vector<std::string>{}, std::vector<std::string>{},
                                        stderr_file().string());
    auto load = web_->wait_load(app_origin() + "/", 30s, since);
    EXPECT_TRUE(load) << "main never loaded its page";
    if (!load) return {};
    std::string page = (*load)["page"];
    EXPECT_TRUE(run(page, kListen).ok);
    return page;
  }
  ScriptResult run(const std::string& page, const std::string& body, std::chrono::milliseconds timeout = 60s) {
    auto r = web_->run(page, body, timeout);
    EXPECT_TRUE(r) << "no answer from the page to: " << body;
    return r.value_or(ScriptResult{false, nullptr, "timeout"});
  }
  std::vector<Logged> log(const std::string& page, const std::string& name = {}) {
    std::vector<Logged> out;
    auto all = run(page, "return log;").value;
    for (auto& entry : all)
      if (name.empty() || entry[0] == name) out.push_back({entry[0], entry[1]});
    return out;
  }
  std::vector<std::string> statuses(const std::string& page) {
    std::vector<std::string> out;
    for (auto& e : log(page, "capture:status")) out.push_back(e.value()["status"]);
    return out;
  }
  // Waits until the page has logged a status `status` (at least `count` of them).
  bool wait_status(const std::string& page, const std::string& status, std::size_t count = 1,
                   std::chrono::seconds timeout = 120s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto seen = statuses(page);
      if (static_cast<std::size_t>(std::count(seen.begin(), seen.end(), status)) >= count) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  static inline fs::path data_root_;
  fs::path data_home_;
  std::unique_ptr<AppProcess> app_;
};

// `{"status":…,"channelId":…,"elapsedMs":…,"segments":[…],"error":…}` with segments of
// `{"channel":"mixed","startMs":…,"endMs":…,"text":…}`.
void expect_state_keys(const std::string& text) {
  static const std::regex segment(R"re(\{"channel":"mixed","startMs":\d+,"endMs":\d+,"text":"(?:[^"\\]|\\.)*"\})re");
  static const std::regex state(
      R"re(\{"status":"(idle|starting|recording|finalizing|error)","channelId":(null|"[^"]*"),"elapsedMs":(null|\d+),)re"
      R"re("segments":\[(.*)\],"error":(null|"(?:[^"\\]|\\.)*")\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, state)) << text;
  std::string segments = m[4];
  auto rest = std::regex_replace(segments, segment, "S");
  EXPECT_TRUE(std::regex_match(rest, std::regex("(S(,S)*)?"))) << segments;
}

TEST_F(CaptureE2E, GermanSpeechBecomesSegmentsFromStartToStop) {
  if (!place_model()) GTEST_SKIP() << "the real base speech model is unavailable";
  mt::TempDir dir;
  const std::vector<Spoken> spoken = {
      {"speaker", "Guten Morgen, wir beginnen jetzt mit dem Meeting.", {"morgen", "meeting"}},
      {"micfeed", "Unser Projekt ist im Zeitplan.", {"projekt", "zeitplan"}},
      {"speaker", "Wir verschieben den Termin auf nächste Woche.", {"termin", "woche"}},
  };
  const auto files = spoken_files(spoken, dir.path(), "spoken");
  ASSERT_EQ(files.size(), spoken.size());

  auto page = start_app();
  auto granted = run(page, invoke("request_capture_permissions"));
  ASSERT_TRUE(granted.ok) << granted.error;
  EXPECT_EQ(granted.value, R"({"microphoneGranted":true,"systemAudioGranted":true})");
  EXPECT_EQ(mt::command_output("cat '" + permission_file().string() + "'"), R"({"systemAudioGranted":true})");

  auto started = run(page, invoke("start_capture", "{channelId: 'meeting-1', extra: 5}"));
  ASSERT_TRUE(started.ok) << started.error;
  expect_state_keys(started.value);
  auto state = nlohmann::json::parse(started.value.get<std::string>());
  EXPECT_EQ(state["status"], "recording");
  EXPECT_EQ(state["channelId"], "meeting-1");
  EXPECT_EQ(state["segments"], nlohmann::json::array());

  auto t0 = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    mt::Playback playback(spoken[i].sink, files[i]);
    playback.wait();
    std::this_thread::sleep_for(1500ms);  // a pause long enough for the segmenter to cut
  }
  auto stopped = run(page, invoke("stop_capture"));
  ASSERT_TRUE(stopped.ok) << stopped.error;
  expect_state_keys(stopped.value);
  auto at_stop = nlohmann::json::parse(stopped.value.get<std::string>());
  EXPECT_TRUE(at_stop["status"] == "finalizing" || at_stop["status"] == "idle") << at_stop;
  ASSERT_TRUE(at_stop["elapsedMs"].is_number());
  std::cout << "stopped after " << since() << " ms\n";
  ASSERT_TRUE(wait_status(page, "idle", 1, 300s));
  // The stop announces once and its completion once. A completion that came while the engine
  // stopped is announced from the transcriber's thread: its "idle" can reach the page after the
  // stop's own "idle" has.
  ASSERT_TRUE(mt::wait_until([&] { return statuses(page).size() >= 4; }, 60s)) << statuses(page).size();
  std::cout << "idle after " << since() << " ms\n";

  EXPECT_EQ(app_lib::capture::test::fold_stop_announcements(statuses(page)),
            (std::vector<std::string>{"starting", "recording", "finalizing", "idle"}));
  auto progress = log(page, "model:download-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].text, R"({"model":"large-v3-turbo-q5_0","downloadedBytes":0,"totalBytes":null,"done":true})");

  std::set<std::string> level_channels;
  static const std::regex level(R"re(\{"channel":"(me|others)","level":([0-9.]+(?:e-?\d+)?)\})re");
  for (auto& e : log(page, "capture:level")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(e.text, m, level)) << e.text;  // keys in order
    level_channels.insert(m[1]);
    // The float's own short form has at most 9 significant digits; its double's has up to 17.
    std::string mantissa = m[2].str().substr(0, m[2].str().find('e'));
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    auto first = mantissa.find_first_not_of('0');
    auto last = mantissa.find_last_not_of('0');
    std::size_t digits = first == std::string::npos ? 0 : last - first + 1;
    EXPECT_LE(digits, 9u) << e.text;
  }
  EXPECT_EQ(level_channels, (std::set<std::string>{"me", "others"}));

  // Every segment reached the page in order, and the last state lists exactly those.
  nlohmann::json segments = nlohmann::json::array();
  std::string heard_text;
  static const std::regex segment(R"re(\{"channel":"mixed","startMs":\d+,"endMs":\d+,"text":"(?:[^"\\]|\\.)*"\})re");
  for (auto& e : log(page, "transcript:segment")) {
    EXPECT_TRUE(std::regex_match(e.text, segment)) << e.text;
    segments.push_back(e.value());
    heard_text += e.value()["text"].get<std::string>() + " ";
  }
  auto all_status = log(page, "capture:status");
  for (auto& e : all_status) expect_state_keys(e.text);
  auto last = all_status.back().value();
  EXPECT_EQ(last["segments"], segments);
  EXPECT_EQ(last["channelId"], "meeting-1");
  EXPECT_EQ(last["elapsedMs"], at_stop["elapsedMs"]);  // frozen by the stop
  std::cout << "heard: " << heard_text << "\n";
  auto heard = mt::words(heard_text);
  std::size_t keys = 0, found = 0;
  for (auto& s : spoken)
    for (auto& key : s.key_words) {
      ++keys;
      if (std::any_of(heard.begin(), heard.end(),
                      [&](const std::string& w) { return w.find(key) != std::string::npos; }))
        ++found;
    }
  EXPECT_GE(found * 3, keys * 2) << "too few key words heard: " << heard_text;

  auto final_state = run(page, invoke("get_capture_state"));
  EXPECT_EQ(final_state.value, all_status.back().text);
}

TEST_F(CaptureE2E, StartIsRefusedUntilPermissionsAreGranted) {
  auto page = start_app();
  auto fresh = run(page, invoke("get_capture_state"));
  EXPECT_EQ(fresh.value, R"({"status":"idle","channelId":null,"elapsedMs":null,"segments":[],"error":null})");
  auto refused = run(page, invoke("start_capture", "{channelId: 'x'}"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, kGate);
  EXPECT_EQ(
      run(page, invoke("get_capture_state")).value,
      std::string(R"({"status":"error","channelId":"x","elapsedMs":null,"segments":[],"error":")") + kGate + "\"}");
  EXPECT_EQ(statuses(page), (std::vector<std::string>{"starting", "error"}));
  // The microphone is authorized by the audio server; system audio is not until a request.
  EXPECT_EQ(run(page, invoke("get_capture_permission_state")).value,
            R"({"microphoneGranted":true,"systemAudioGranted":false})");
  // A channel id of another type is the bridge's argument error; nothing changes.
  auto wrong = run(page, invoke("start_capture", "{channelId: 5}"));
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error.rfind("invalid args `channelId` for command `start_capture`", 0), 0u) << wrong.error;
  EXPECT_EQ(statuses(page).size(), 2u);
  auto not_running = run(page, invoke("stop_capture"));
  EXPECT_FALSE(not_running.ok);
  EXPECT_EQ(not_running.error, "capture not running");
  // Each error the page was told stands once on standard error, by the command that answered it.
  EXPECT_EQ(stderr_lines("[start_capture] " + std::string(kGate)), 1u) << read_file(stderr_file().string());
  EXPECT_EQ(stderr_lines("[start_capture] " + wrong.error), 1u);
  EXPECT_EQ(stderr_lines("[stop_capture] capture not running"), 1u);
}

TEST_F(CaptureE2E, DamagedPermissionFileGivesTheReadersErrorAndStaysAsItIs) {
  std::ofstream(permission_file()) << R"({"systemAudioGranted":true,"systemAudioGranted":true})";
  auto page = start_app();
  for (std::string cmd : {"get_capture_permission_state", "request_capture_permissions", "start_capture"}) {
    auto r = run(page, invoke(cmd));
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.error.rfind("Konnte Permission-Status nicht auswerten: duplicate field `systemAudioGranted`", 0), 0u)
        << cmd << ": " << r.error;
  }
  EXPECT_EQ(mt::command_output("cat '" + permission_file().string() + "'"),
            R"({"systemAudioGranted":true,"systemAudioGranted":true})");
}

TEST_F(CaptureE2E, OverlappingStartsGiveOneCaptureAndAStopWhileStartingIsRefused) {
  if (kBaseModel.empty() || !fs::exists(kBaseModel)) GTEST_SKIP() << "the real base speech model is unavailable";
  // The model file is a pipe: the start stays "starting" until the test writes the model into it,
  // however soon the page's stop comes and however fast the machine loads a model.
  const fs::path model = app_data() / "models" / "ggml-large-v3-turbo-q5_0.bin";
  ASSERT_EQ(mkfifo(model.c_str(), 0600), 0);
  auto page = start_app();
  ASSERT_TRUE(run(page, invoke("request_microphone_permission")).ok);
  // Two starts at once, and a stop as soon as the page hears "starting".
  auto stop = run(page,
                  "window.a = window.__webviewShell.invoke('start_capture', {channelId: 'a'});"
                  "window.b = window.__webviewShell.invoke('start_capture', {channelId: 'b'});"
                  "while (!log.some((e) => e[0] == 'capture:status')) await new Promise((r) => setTimeout(r, 1));"
                  "try { return await window.__webviewShell.invoke('stop_capture'); } catch (e) { return e; }");
  ASSERT_TRUE(stop.ok) << stop.error;
  EXPECT_EQ(stop.value, "capture not running");
  std::thread feeder([&] {
    std::ifstream in(kBaseModel, std::ios::binary);
    std::ofstream out(model, std::ios::binary);
    out << in.rdbuf();
  });
  auto r = run(page, "return [JSON.stringify(await a), JSON.stringify(await b)];", 120s);
  feeder.join();
  ASSERT_TRUE(r.ok) << r.error;
  auto a = nlohmann::json::parse(r.value[0].get<std::string>());
  auto b = nlohmann::json::parse(r.value[1].get<std::string>());
  std::multiset<std::string> outcomes = {a["status"], b["status"]};
  EXPECT_EQ(outcomes, (std::multiset<std::string>{"starting", "recording"})) << a << b;
  EXPECT_EQ(statuses(page), (std::vector<std::string>{"starting", "recording"}));
  EXPECT_EQ(log(page, "model:download-progress").size(), 1u);
  ASSERT_TRUE(run(page, invoke("stop_capture")).ok);
  ASSERT_TRUE(wait_status(page, "idle"));
}

// Every stop is announced, and so is its completion; the last status of every stop is "idle",
// however the engine's completion races the stop.
TEST_F(CaptureE2E, EveryStopEndsInIdleAfterItsOwnAnnouncement) {
  if (!place_model()) GTEST_SKIP() << "the real base speech model is unavailable";
  auto page = start_app();
  ASSERT_TRUE(run(page, invoke("request_capture_permissions")).ok);
  const int rounds = 15;
  std::vector<std::string> expected;
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    auto before = statuses(page).size();
    auto start = run(page, invoke("start_capture"));
    ASSERT_TRUE(start.ok) << start.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (i % 5)));
    auto stop = run(page, invoke("stop_capture"));
    ASSERT_TRUE(stop.ok) << stop.error;
    // The stop's announcement and the completion's: both, before the next start.
    auto until = std::chrono::steady_clock::now() + 60s;
    std::vector<std::string> seen;
    do {
      std::this_thread::sleep_for(50ms);
      seen = statuses(page);
    } while ((seen.size() < before + 4 || seen.back() != "idle") && std::chrono::steady_clock::now() < until);
    ASSERT_EQ(seen.back(), "idle");
    expected.insert(expected.end(), {"starting", "recording", "finalizing", "idle"});
  }
  EXPECT_EQ(app_lib::capture::test::fold_stop_announcements(statuses(page)), expected);
}

TEST_F(CaptureE2E, FirstStartDownloadsTheModelOverHttpsWithProgressInOrder) {
  std::ifstream in(QUILLORA_E2E_MODEL_FILE, std::ios::binary);
  std::string model((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(model.empty());
  web_->serve_file("/models/e2e-model.bin", model);
  auto page = start_app();
  ASSERT_TRUE(run(page, invoke("request_capture_permissions")).ok);
  auto started = run(page, invoke("start_capture"), 120s);
  // The made-up file is no speech model: the download succeeds, the engine's load then fails.
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.error.rfind("whisper error: ", 0), 0u) << started.error;
  EXPECT_EQ(stderr_lines("[start_capture] " + started.error), 1u) << read_file(stderr_file().string());
  EXPECT_EQ(statuses(page), (std::vector<std::string>{"starting", "error"}));
  EXPECT_EQ(web_->file_requests().size(), 1u);

  auto progress = log(page, "model:download-progress");
  ASSERT_GE(progress.size(), 4u);
  const std::string total = std::to_string(model.size());
  EXPECT_EQ(progress.front().text,
            R"({"model":"large-v3-turbo-q5_0","downloadedBytes":0,"totalBytes":)" + total + R"(,"done":false})");
  std::uint64_t last = 0;
  for (std::size_t i = 1; i + 2 < progress.size(); ++i) {
    auto v = progress[i].value();
    ASSERT_EQ(progress[i].text, R"({"model":"large-v3-turbo-q5_0","downloadedBytes":)" +
                                    std::to_string(v["downloadedBytes"].get<std::uint64_t>()) + R"(,"totalBytes":)" +
                                    total + R"(,"done":false})");
    EXPECT_GE(v["downloadedBytes"].get<std::uint64_t>(), last);
    last = v["downloadedBytes"];
  }
  EXPECT_EQ(last, model.size());
  EXPECT_EQ(progress[progress.size() - 2].text,
            R"({"model":"large-v3-turbo-q5_0","downloadedBytes":0,"totalBytes":null,"done":false})");
  EXPECT_EQ(progress.back().text,
            R"({"model":"large-v3-turbo-q5_0","downloadedBytes":0,"totalBytes":null,"done":true})");
  std::ifstream kept(app_data() / "models" / "ggml-large-v3-turbo-q5_0.bin", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), model);

  // The next start finds it present: one notice, no request.
  run(page, invoke("start_capture"), 120s);
  EXPECT_EQ(log(page, "model:download-progress").size(), progress.size() + 1);
  EXPECT_EQ(log(page, "model:download-progress").back().text,
            R"({"model":"large-v3-turbo-q5_0","downloadedBytes":0,"totalBytes":null,"done":true})");
  EXPECT_EQ(web_->file_requests().size(), 1u);
}

// The audio server goes away mid-meeting and comes back (PulseAudio killed; PipeWire restarted
// after an update): the capture stays "recording", its levels resume, and what is said afterwards
// becomes segments of the same capture. The stream error is still written to standard error.
TEST_F(CaptureE2E, ACaptureGoesOnThroughARestartOfTheAudioServer) {
  if (!place_model()) GTEST_SKIP() << "the real base speech model is unavailable";
  mt::TempDir dir;
  const std::vector<Spoken> after = {
      {"speaker", "Wir verschieben den Termin auf nächste Woche.", {"termin", "woche"}},
      {"micfeed", "Die Zahlen für den Umsatz sind gut.", {"zahlen", "umsatz"}},
  };
  const auto files = spoken_files(after, dir.path(), "after");
  ASSERT_EQ(files.size(), after.size());
  const std::string errors = (data_home_ / "quillora-errors.txt").string();
  auto since = web_->report_count();
  app_ = std::make_unique<AppProcess>(kBinary, std::vector<std::string>{}, std::vector<std::string>{}, errors);
  auto load = web_->wait_load(app_origin() + "/", 30s, since);
  ASSERT_TRUE(load) << "main never loaded its page";
  const std::string page = (*load)["page"];
  ASSERT_TRUE(run(page, kListen).ok);
  ASSERT_TRUE(run(page, invoke("request_capture_permissions")).ok);
  auto started = run(page, invoke("start_capture", "{channelId: 'restart'}"));
  ASSERT_TRUE(started.ok) << started.error;

  auto levels = [&](const std::string& channel) {
    std::size_t n = 0;
    for (auto& e : log(page, "capture:level")) n += e.value()["channel"] == channel;
    return n;
  };
  ASSERT_TRUE(mt::wait_until([&] { return levels("others") > 0 && levels("me") > 0; }, 60s));
  mt::kill_audio_server();
  std::this_thread::sleep_for(1500ms);  // a while without a server
  const std::size_t others_before = levels("others"), me_before = levels("me");
  mt::start_audio_server();
  EXPECT_TRUE(mt::wait_until(
      [] {
        return mt::recorded_source("Quillora Meeting Capture") == "speaker.monitor" &&
               mt::recorded_source("Quillora Microphone") == "mic";
      },
      60s))
      << "not recording the default devices after the restart";
  EXPECT_TRUE(mt::wait_until([&] { return levels("others") > others_before && levels("me") > me_before; }, 60s))
      << "the levels did not resume";
  for (std::size_t i = 0; i < after.size(); ++i) {
    mt::Playback playback(after[i].sink, files[i]);
    playback.wait();
    std::this_thread::sleep_for(1500ms);  // a pause long enough for the segmenter to cut
  }
  EXPECT_EQ(statuses(page), (std::vector<std::string>{"starting", "recording"}));
  auto stopped = run(page, invoke("stop_capture"));
  ASSERT_TRUE(stopped.ok) << stopped.error;
  ASSERT_TRUE(wait_status(page, "idle", 1, 300s));
  // The stop's own announcement is "finalizing", or "idle" when the transcriber was already done.
  auto seen = statuses(page);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
            (std::vector<std::string>{"starting", "recording"}));
  EXPECT_TRUE(seen[2] == "finalizing" || seen[2] == "idle") << seen[2];
  EXPECT_EQ(seen.back(), "idle");

  std::string heard_text;
  for (auto& e : log(page, "transcript:segment")) heard_text += e.value()["text"].get<std::string>() + " ";
  std::cout << "heard: " << heard_text << "\n";
  const auto heard = mt::words(heard_text);
  for (const Spoken& s : after) {
    EXPECT_TRUE(std::any_of(s.key_words.begin(), s.key_words.end(),
                            [&](const std::string& key) {
                              return std::any_of(heard.begin(), heard.end(), [&](const std::string& w) {
                                return w.find(key) != std::string::npos;
                              });
                            }))
        << "nothing heard of \"" << s.sentence << "\" (played into " << s.sink << " after the restart)";
  }
  EXPECT_NE(read_file(errors).find("[mic] stream error: "), std::string::npos) << read_file(errors);
}

// A model server that accepts the request and then sends nothing: the start fails once the
// download has heard nothing for its limit (this build's is a few seconds; the product's a minute)
// and the capture can be started again.
TEST_F(CaptureE2E, AStalledDownloadEndsTheStartInError) {
  const std::size_t requests_before = web_->file_requests().size();
  web_->stall_file("/models/e2e-model.bin");
  auto page = start_app();
  ASSERT_TRUE(run(page, invoke("request_capture_permissions")).ok);
  auto started = run(page, invoke("start_capture", "{channelId: 'stalled'}"), 180s);
  EXPECT_FALSE(started.ok);
  const std::string expected = "model download failed: GET " + app_origin() +
                               "/models/e2e-model.bin failed: no data received for " +
                               std::to_string(QUILLORA_E2E_DOWNLOAD_STALL_SECONDS) + " s";
  EXPECT_EQ(started.error, expected);
  EXPECT_EQ(statuses(page), (std::vector<std::string>{"starting", "error"}));
  auto state = nlohmann::json::parse(run(page, invoke("get_capture_state")).value.get<std::string>());
  EXPECT_EQ(state["status"], "error");
  EXPECT_EQ(state["error"], expected);
  EXPECT_EQ(run(page, invoke("stop_capture")).error, "capture not running");
  EXPECT_EQ(log(page, "model:download-progress").size(), 0u);

  // Once the server answers, the next start downloads the model.
  std::ifstream in(QUILLORA_E2E_MODEL_FILE, std::ios::binary);
  web_->serve_file("/models/e2e-model.bin", std::string((std::istreambuf_iterator<char>(in)), {}));
  auto again = run(page, invoke("start_capture"), 120s);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error.rfind("whisper error: ", 0), 0u) << again.error;  // the made-up file is no model
  EXPECT_EQ(web_->file_requests().size(), requests_before + 2);
}

}  // namespace
}  // namespace e2e
