// Capture control end to end below the shell: start, stop, the engine's events and the
// permission requests, on the task runtime with a scripted engine and microphone.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <utility>

#include "app/fake_capture_host.hpp"
#include "capture/engine_events.hpp"
#include "capture/permission_requests.hpp"
#include "capture/start.hpp"
#include "files/temp_dir.hpp"
#include "meeting_capture/permissions.hpp"
#include "permission_file/permission_file.hpp"

namespace app_lib::capture {
namespace {

namespace fs = std::filesystem;
using meeting_capture::AudioChannel;
using meeting_capture::CaptureError;
using meeting_capture::CaptureEvent;
using meeting_capture::DownloadProgress;
using test::FakeCapture;
using test::FakeHost;
using test::run_task;

// Comparing the serialised text checks key order and explicit nulls too, which a comparison of
// fields would miss.
std::string text(const CaptureStateDto& dto) { return webview_shell::to_text(webview_shell::Json(dto)); }

// The status of each `capture:status` event the host has seen, in order.
std::vector<std::string> statuses_of(const FakeHost& host) {
  // Keeps repeats, so a status announced twice shows up twice; the tests rely on that to see extra
  // announcements.
  std::vector<std::string> out;
  for (auto& e : host.events("capture:status"))
    out.push_back(webview_shell::Json::parse(e.payload)["status"].get<std::string>());
  return out;
}

// Runs the real start, stop, event and permission code against a fake host whose engine and
// microphone are scripted by the test. A start goes through the task runtime, and the engine's
// sink, kept by the fake, lets a test deliver engine events whenever it wants. Results are checked
// in three places: the returned value, the shared state, and the host's record of events and menu
// refreshes. The microphone starts out authorized but no permission file exists, so a test that
// wants a recording calls grant_system_audio first.
class CaptureRoad : public ::testing::Test {
 protected:
  CaptureRoad() { host_->microphone_.status_value = meeting_capture::MIC_AUTHORIZED; }
  // The scripted engine keeps the last sink, which holds the host: let go of it.
  ~CaptureRoad() override { host_->engine_.sink = nullptr; }

  fs::path data() const { return dir_.path() / "io.quillora.app"; }
  void grant_system_audio() const {
    fs::create_directories(data());
    std::ofstream(data() / permission_file::kFileName) << R"({"systemAudioGranted":true})";
  }
  // Waits for the start to finish, so the state and the events can be checked right after. A test
  // that has to act while a start is under way spawns start_capture itself instead.
  StartResult start(std::optional<std::string> channel = std::nullopt) {
    return run_task(start_capture(host_, state_, std::move(channel)));
  }
  std::vector<std::string> statuses() const { return statuses_of(*host_); }
  // A field of the record, read under its lock.
  template <class F>
  auto read(F field) {
    auto lock = lock_state(*state_);
    // The plain auto return type makes a copy, so nothing that refers into the record outlives the
    // lock.
    return field(*lock);
  }

  // The host is built last because its initialiser uses both the directory, through data(), and
  // the state.
  meeting_capture::test::TempDir dir_;
  std::shared_ptr<CaptureState> state_ = std::make_shared<CaptureState>();
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>(data(), state_);
};

TEST_F(CaptureRoad, FreshStateReadsIdleWithEveryKeyInOrder) {
  EXPECT_EQ(text(get_capture_state(*state_)),
            R"({"status":"idle","channelId":null,"elapsedMs":null,"segments":[],"error":null})");
}

TEST_F(CaptureRoad, GateRefusesUntilSystemAudioIsGranted) {
  auto result = start("abc");  // microphone authorized, but no permission file
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kGateRefusal);
  // The gate is checked after the start has announced itself, so even a refusal passes through
  // "starting". The menu gets one refresh for each of the two statuses.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "error"}));
  EXPECT_EQ(host_->menu_refreshes(), (std::vector<CaptureStatus>{CaptureStatus::Starting, CaptureStatus::Error}));
  EXPECT_EQ(text(get_capture_state(*state_)),
            std::string(R"({"status":"error","channelId":"abc","elapsedMs":null,"segments":[],"error":")") +
                kGateRefusal + "\"}");
  EXPECT_EQ(host_->engine_.starts, 0);

  // Microphone not authorized (and never seen authorized), system audio granted: refused as well.
  grant_system_audio();
  // A new state is needed here: the refused start above ran with an authorized microphone, and a
  // grant seen earlier in the run is enough to pass the gate.
  auto state = std::make_shared<CaptureState>();
  auto host = std::make_shared<FakeHost>(data(), state);
  host->microphone_.status_value = meeting_capture::MIC_DENIED;
  result = run_task(start_capture(host, state, std::nullopt));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kGateRefusal);
}

// The microphone passes the gate when it was seen authorized earlier in the run or is authorized
// now: a system that answers "denied" after an earlier grant does not stop the start.
TEST_F(CaptureRoad, GateTakesTheEarlierMicrophoneGrantOrTheSystemsStatus) {
  grant_system_audio();
  struct Row {
    const char* name;
    bool granted_earlier;
    std::uint8_t status_now;
    bool records;
  };
  const Row rows[] = {
      {"authorized now, never before", false, meeting_capture::MIC_AUTHORIZED, true},
      {"granted earlier, denied now", true, meeting_capture::MIC_DENIED, true},
      {"granted earlier, restricted now", true, meeting_capture::MIC_RESTRICTED, true},
      {"granted earlier, not determined now", true, meeting_capture::MIC_NOT_DETERMINED, true},
      {"never granted, denied now", false, meeting_capture::MIC_DENIED, false},
      {"never granted, not determined now", false, meeting_capture::MIC_NOT_DETERMINED, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto state = std::make_shared<CaptureState>();
    auto host = std::make_shared<FakeHost>(data(), state);
    // The temporary lock lasts to the end of this statement, so it is released before the start
    // takes its own.
    lock_state(*state)->microphone_granted = row.granted_earlier;
    host->microphone_.status_value = row.status_now;
    auto result = run_task(start_capture(host, state, std::nullopt));
    // Cuts the cycle of host, engine, sink and host, which would otherwise keep this row's host
    // alive. It is done before the assertions, because a failing ASSERT leaves the test at once.
    host->engine_.sink = nullptr;
    if (row.records) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->status, CaptureStatus::Recording);
      EXPECT_EQ(host->engine_.starts, 1);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kGateRefusal);
      EXPECT_EQ(host->engine_.starts, 0);
    }
  }
}

// Also fixes what a successful start hands to the engine: language "de" and a models folder inside
// the data folder.
TEST_F(CaptureRoad, StartRecordsWithGermanAndAnnouncesStartingThenRecording) {
  grant_system_audio();
  auto result = start("");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, CaptureStatus::Recording);
  EXPECT_EQ(result->channel_id, std::optional<std::string>(""));  // the empty id is an id
  ASSERT_TRUE(result->elapsed_ms);
  EXPECT_LT(*result->elapsed_ms, 60000u);  // counted from this start, however busy the machine
  EXPECT_EQ(host_->engine_.language, std::optional<std::string>("de"));
  EXPECT_EQ(host_->engine_.models_dir, data() / "models");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "recording"}));
  auto progress = host_->events("model:download-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload,
            R"({"model":"large-v3-turbo-q5_0","downloadedBytes":0,"totalBytes":null,"done":true})");
  // The mark comes before the download notice, which comes before "recording".
  auto all = host_->events();
  // Three events in all: "starting", the download notice, "recording". The second start further
  // down must leave this count, and the single engine start, as they are.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].name, "model:download-progress");

  // A second start while recording answers the state and stores nothing.
  auto again = start("other");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, CaptureStatus::Recording);
  EXPECT_EQ(again->channel_id, std::optional<std::string>(""));
  EXPECT_EQ(host_->events().size(), 3u);
  EXPECT_EQ(host_->engine_.starts, 1);
}

TEST_F(CaptureRoad, OverlappingStartsGiveOneCaptureAndStopWhileStartingIsRefused) {
  grant_system_audio();
  std::promise<void> open_gate;
  // The engine's start waits on this shared future, which holds the first start in "starting"
  // until the promise is fulfilled.
  host_->engine_.start_gate = open_gate.get_future().share();
  std::promise<StartResult> first;
  auto first_result = first.get_future();
  // The start runs as a task of its own, and its result comes back through the promise. The loop
  // after it waits until the start has marked the state, as a second start made earlier could
  // become the first.
  webview_shell::runtime::global().spawn(test::deliver(start_capture(host_, state_, "one"), &first));
  while (read([](auto& m) { return m.status; }) != CaptureStatus::Starting) std::this_thread::yield();

  // The overlapping start does not wait for the first: it returns the state as it is, with the
  // first one's channel "one", and its own id "two" is dropped.
  auto second = start("two");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, CaptureStatus::Starting);
  EXPECT_EQ(second->channel_id, std::optional<std::string>("one"));
  // There is no running capture to stop yet, so the answer is the same as for an idle state and
  // the pending start goes on undisturbed.
  auto stop = stop_capture(*host_, *state_);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), "capture not running");

  open_gate.set_value();
  auto result = first_result.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, CaptureStatus::Recording);
  EXPECT_EQ(host_->engine_.starts, 1);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "recording"}));
}

// Whatever the step that fails, its text has to turn up twice, in the returned error and in the
// state, and the channel id of the failed attempt is kept. Each row has its own state and host, so
// no failure can leak into the next.
TEST_F(CaptureRoad, FailuresEndInErrorWithTheirText) {
  grant_system_audio();
  struct Row {
    const char* name;
    std::function<void(FakeHost&)> arrange;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"download",
       [](FakeHost& h) { h.engine_.download_error = CaptureError{CaptureError::ModelDownload{"request: 404"}}; },
       "model download failed: request: 404"},
      {"digest",
       [](FakeHost& h) {
         // The download runs through all its notices before the digest turns out wrong. That gives
         // three progress events, each with done false, and none may follow them.
         h.engine_.notices = {
             {DownloadProgress::Started{10}}, {DownloadProgress::Progress{10, 10}}, {DownloadProgress::Verifying{}}};
         h.engine_.download_error = CaptureError{CaptureError::ChecksumMismatch{"aa", "bb"}};
       },
       "model checksum mismatch: expected aa, got bb"},
      {"devices", [](FakeHost& h) { h.engine_.start_error = CaptureError{CaptureError::NoInputDevice{}}; },
       "no default input device found"},
      {"job ended abnormally", [](FakeHost& h) { h.engine_.throw_on_start = true; },
       "Interner Fehler beim Starten der Aufnahme: blocking job failed: no thread for the pipeline"},
      {"data folder", [](FakeHost& h) { h.data_dir_error = "no home"; },
       "Konnte App-Datenverzeichnis nicht ermitteln: no home"},
  };
  for (const auto& row : rows) {
    auto state = std::make_shared<CaptureState>();
    auto host = std::make_shared<FakeHost>(data(), state);
    host->microphone_.status_value = meeting_capture::MIC_AUTHORIZED;
    row.arrange(*host);
    auto result = run_task(start_capture(host, state, "c"));
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error(), row.message) << row.name;
    auto dto = get_capture_state(*state);
    EXPECT_EQ(dto.status, CaptureStatus::Error) << row.name;
    EXPECT_EQ(dto.error, std::optional<std::string>(row.message)) << row.name;
    EXPECT_EQ(dto.channel_id, std::optional<std::string>("c")) << row.name;
    auto events = host->events("capture:status");
    // The two events are "starting" and the failure; "recording" must not come in between.
    ASSERT_EQ(events.size(), 2u) << row.name;
    if (std::string(row.name) == "digest") {  // a failed download never reports done
      EXPECT_EQ(host->events("model:download-progress").size(), 3u);
      for (auto& e : host->events("model:download-progress"))
        EXPECT_EQ(e.payload.find("\"done\":true"), std::string::npos);
    }
  }
  // After a failure the next start proceeds.
  host_->engine_.start_error.reset();
  ASSERT_TRUE(start());
}

TEST_F(CaptureRoad, DamagedPermissionFileFailsTheStartWithTheReadersText) {
  fs::create_directories(data());
  // An array without the value is refused, whereas "[true]" would be read as a grant.
  std::ofstream(data() / permission_file::kFileName) << "[]";
  auto result = start();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Konnte Permission-Status nicht auswerten: invalid length 0", 0), 0u)
      << result.error();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "error"}));
}

TEST_F(CaptureRoad, StopFinalizesAndTheCompletionNoticeEndsInIdle) {
  grant_system_audio();
  ASSERT_TRUE(start("abc"));
  // A copy of the sink stands for the engine's own thread: it stays usable after the stop, when
  // the engine may still deliver late results.
  auto sink = host_->engine_.sink;
  sink(CaptureEvent{CaptureEvent::Level{0.1f, AudioChannel::Me}});
  sink(CaptureEvent{CaptureEvent::Transcript{{AudioChannel::Mixed, 100, 900, "Guten Morgen"}}});
  // Gives the recording a measurable length, so the lower bound of 5 ms below can hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto stopped = stop_capture(*host_, *state_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, CaptureStatus::Finalizing);
  EXPECT_EQ(*host_->engine_.stops, 1);
  ASSERT_TRUE(stopped->elapsed_ms);
  // The duration is fixed at the stop. The "idle" event further down must carry this same number
  // although time has passed since.
  auto frozen = *stopped->elapsed_ms;
  EXPECT_GE(frozen, 5u);
  // Finalizing no longer counts as running, so a second stop is refused and the engine is not
  // stopped twice.
  auto second = stop_capture(*host_, *state_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "capture not running");

  // A late segment, then the completion notice.
  sink(CaptureEvent{CaptureEvent::Transcript{{AudioChannel::Mixed, 1000, 1500, "Tschüss"}}});
  sink(CaptureEvent{CaptureEvent::TranscriptionFinished{}});
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "recording", "finalizing", "idle"}));
  EXPECT_EQ(host_->events("capture:status").back().payload,
            R"({"status":"idle","channelId":"abc","elapsedMs":)" + std::to_string(frozen) +
                R"(,"segments":[{"channel":"mixed","startMs":100,"endMs":900,"text":"Guten Morgen"},)"
                R"({"channel":"mixed","startMs":1000,"endMs":1500,"text":"Tschüss"}],"error":null})");
  EXPECT_EQ(host_->events("capture:level").at(0).payload, R"({"channel":"me","level":0.1})");
  EXPECT_EQ(host_->events("transcript:segment").at(1).payload,
            R"({"channel":"mixed","startMs":1000,"endMs":1500,"text":"Tschüss"})");
  EXPECT_EQ(host_->menu_refreshes().back(), CaptureStatus::Idle);

  // A second completion notice changes nothing; the next start without an id clears it.
  sink(CaptureEvent{CaptureEvent::TranscriptionFinished{}});
  // Only a finalizing capture can be completed; in "idle" the notice is neither stored nor
  // announced, so the count stays at 4.
  EXPECT_EQ(statuses().size(), 4u);
  auto next = start();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->channel_id, std::nullopt);
  EXPECT_TRUE(next->segments.empty());
}

// The engine may finish its transcription while the stop is still under way; whenever the
// completion notice comes, the page's last status of the stop is "idle".
TEST_F(CaptureRoad, ACompletionNoticeDuringTheStopStillLeavesThePageInIdle) {
  struct Row {
    const char* when;
    bool while_engine_stops;  // else: after the stop read the state, before it announced it
    CaptureStatus answer;
    std::vector<std::string> announced;
  };
  // In the first row the notice comes before the stop has read its answer, so the stop answers and
  // announces "idle" itself, after the notice's own "idle". In the second row the answer was
  // already read as finalizing, so that is returned and announced, and "idle" has to follow it.
  for (const Row& row :
       {Row{"while the engine stops", true, CaptureStatus::Idle, {"starting", "recording", "idle", "idle"}},
        Row{"before the stop's announcement",
            false,
            CaptureStatus::Finalizing,
            {"starting", "recording", "finalizing", "idle"}}}) {
    SCOPED_TRACE(row.when);
    auto state = std::make_shared<CaptureState>();
    auto host = std::make_shared<FakeHost>(data(), state);
    host->microphone_.status_value = meeting_capture::MIC_AUTHORIZED;
    grant_system_audio();
    ASSERT_TRUE(run_task(start_capture(host, state, std::nullopt)));
    // Takes the sink out of the engine, which breaks the cycle, and keeps it in a local variable
    // so the test can still send the notice.
    auto sink = std::exchange(host->engine_.sink, nullptr);  // it holds the host
    auto finish = [sink] { sink(CaptureEvent{CaptureEvent::TranscriptionFinished{}}); };
    bool fired = false;
    if (row.while_engine_stops) {
      // Swaps the running capture for one that calls finish when it is stopped, which puts the
      // notice in the middle of stop_capture. The lock ends with this block, before the stop needs
      // it.
      auto stopping = std::make_unique<FakeCapture>(host->engine_.stops, finish);
      auto lock = lock_state(*state);
      lock->capture_handle = std::move(stopping);
    } else {
      host->before_emit = [&](const std::string& event, const std::string& payload) {
        // Lets the notice through once, at the event that says "finalizing". The flag is set
        // before finish is called because the notice can lead to further events, and those come
        // through this hook again.
        if (fired || event != "capture:status" || payload.find("finalizing") == std::string::npos) return;
        fired = true;
        finish();
      };
    }

    auto stopped = stop_capture(*host, *state);
    // The hook refers to local variables of this round, so it is removed before they go.
    host->before_emit = nullptr;
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->status, row.answer);
    EXPECT_EQ(statuses_of(*host), row.announced);
    EXPECT_EQ(host->menu_refreshes().back(), CaptureStatus::Idle);
    EXPECT_EQ(get_capture_state(*state).status, CaptureStatus::Idle);
  }
}

// A stop (from the tray, on another thread) can come between the start's switch to "recording"
// and the start's announcement of it, and the completion notice may follow before that
// announcement is out: the page may see "recording" late, but never ends on it.
TEST_F(CaptureRoad, AStopBeforeTheStartsAnnouncementStillLeavesThePageOnTheStatusNow) {
  struct Row {
    const char* what;
    bool completion_too;
    std::vector<std::string> announced;  // by the time the start has answered
  };
  // The stop runs inside the hook, before "recording" is recorded, so "finalizing" comes out ahead
  // of it. The start must then notice that its announcement is outdated and add the current
  // status: "finalizing" after a stop alone, "idle" if the completion came as well.
  for (const Row& row : {Row{"a stop", false, {"starting", "finalizing", "recording", "finalizing"}},
                         Row{"a stop and the completion", true, {"starting", "finalizing", "recording", "idle"}}}) {
    SCOPED_TRACE(row.what);
    auto state = std::make_shared<CaptureState>();
    auto host = std::make_shared<FakeHost>(data(), state);
    host->microphone_.status_value = meeting_capture::MIC_AUTHORIZED;
    grant_system_audio();
    bool fired = false;
    host->before_emit = [&](const std::string& event, const std::string& payload) {
      if (fired || event != "capture:status" || payload.find("recording") == std::string::npos) return;
      fired = true;
      // Called on the thread that is still inside the start's announcement, so this also shows
      // that no lock the stop needs is held while an event goes out.
      ASSERT_TRUE(stop_capture(*host, *state));
      if (row.completion_too) host->engine_.sink(CaptureEvent{CaptureEvent::TranscriptionFinished{}});
    };
    auto started = run_task(start_capture(host, state, std::nullopt));
    host->before_emit = nullptr;
    auto sink = std::exchange(host->engine_.sink, nullptr);  // it holds the host
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(fired);
    EXPECT_EQ(statuses_of(*host), row.announced);
    // The menu is held to the same rule as the page: its last refresh must match the state, not
    // the outdated "recording".
    EXPECT_EQ(host->menu_refreshes().back(), get_capture_state(*state).status);

    // However late the completion comes, the page ends on "idle".
    sink(CaptureEvent{CaptureEvent::TranscriptionFinished{}});
    // Position 0 means that the payload begins with the idle status, so the word in some later
    // field would not do.
    EXPECT_EQ(host->events("capture:status").back().payload.find(R"({"status":"idle")"), 0u);
    EXPECT_EQ(host->menu_refreshes().back(), CaptureStatus::Idle);
  }
}

TEST_F(CaptureRoad, StartWhileFinalizingProceedsAndTheOldCompletionChangesNothing) {
  grant_system_audio();
  ASSERT_TRUE(start());
  // Taken before the second start, which gives the engine a new sink; this one still belongs to
  // the stopped capture.
  auto old_sink = host_->engine_.sink;
  ASSERT_TRUE(stop_capture(*host_, *state_));
  auto next = start("new");
  ASSERT_TRUE(next);
  // Events carry no mark of the capture they come from. A late segment is therefore stored in
  // whatever is recording now, while the old completion is ignored because the status is no longer
  // finalizing.
  old_sink(CaptureEvent{CaptureEvent::Transcript{{AudioChannel::Mixed, 0, 10, "spät"}}});
  old_sink(CaptureEvent{CaptureEvent::TranscriptionFinished{}});
  auto dto = get_capture_state(*state_);
  EXPECT_EQ(dto.status, CaptureStatus::Recording);
  ASSERT_EQ(dto.segments.size(), 1u);  // appended to the newer capture
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "recording", "finalizing", "starting", "recording"}));
}

// The previous capture is still finishing while a new one starts: what it delivers while the new
// start waits for the engine belongs to neither, and the new recording begins empty.
TEST_F(CaptureRoad, OldCapturesSegmentsDuringANewStartAreNotKept) {
  grant_system_audio();
  ASSERT_TRUE(start("old"));
  auto old_sink = host_->engine_.sink;
  ASSERT_TRUE(stop_capture(*host_, *state_));

  std::promise<void> open_gate;
  // The gate is set only after the first capture has started and stopped, so it holds back the
  // second start alone.
  host_->engine_.start_gate = open_gate.get_future().share();
  std::promise<StartResult> next;
  auto next_result = next.get_future();
  webview_shell::runtime::global().spawn(test::deliver(start_capture(host_, state_, "new"), &next));
  while (read([](auto& m) { return m.status; }) != CaptureStatus::Starting) std::this_thread::yield();

  // The segment arrives after the new start has marked the state but before the engine has
  // answered. The checks below require that the switch to "recording" begins with an empty list.
  old_sink(CaptureEvent{CaptureEvent::Transcript{{AudioChannel::Mixed, 0, 10, "spät"}}});
  old_sink(CaptureEvent{CaptureEvent::TranscriptionFinished{}});  // not finalizing: changes nothing
  EXPECT_EQ(read([](auto& m) { return m.status; }), CaptureStatus::Starting);

  open_gate.set_value();
  auto result = next_result.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, CaptureStatus::Recording);
  EXPECT_TRUE(result->segments.empty());
  EXPECT_TRUE(get_capture_state(*state_).segments.empty());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"starting", "recording", "finalizing", "starting", "recording"}));
}

// Widening 0.1f to double before writing it would give 0.10000000149011612, so the payload has to
// be formed from the float's own digits. Whole values keep their ".0".
TEST_F(CaptureRoad, LevelsAreWrittenAsTheFloatsShortestDecimal) {
  const std::vector<std::pair<float, const char*>> rows = {
      {0.1f, R"({"channel":"me","level":0.1})"},
      {0.25f, R"({"channel":"me","level":0.25})"},
      {1.0f, R"({"channel":"me","level":1.0})"},
      {0.0f, R"({"channel":"me","level":0.0})"},
      {0.3333333f, R"({"channel":"me","level":0.3333333})"},
  };
  for (auto [level, expected] : rows)
    EXPECT_EQ(webview_shell::to_text(level_payload(AudioChannel::Me, level)), expected);
  EXPECT_EQ(webview_shell::to_text(level_payload(AudioChannel::Others, 0.5f)), R"({"channel":"others","level":0.5})");
}

// Only the started and progress notices carry numbers; for the others the count is 0 and the total
// null. Both Finished and AlreadyPresent mean done, and the digest in Finished does not reach the
// page.
TEST_F(CaptureRoad, DownloadNoticesBecomeProgressPayloads) {
  const std::vector<std::pair<DownloadProgress, const char*>> rows = {
      {{DownloadProgress::Started{1000}}, R"({"model":"m","downloadedBytes":0,"totalBytes":1000,"done":false})"},
      {{DownloadProgress::Started{}}, R"({"model":"m","downloadedBytes":0,"totalBytes":null,"done":false})"},
      {{DownloadProgress::Progress{512, 1000}},
       R"({"model":"m","downloadedBytes":512,"totalBytes":1000,"done":false})"},
      {{DownloadProgress::Progress{512, {}}}, R"({"model":"m","downloadedBytes":512,"totalBytes":null,"done":false})"},
      {{DownloadProgress::Verifying{}}, R"({"model":"m","downloadedBytes":0,"totalBytes":null,"done":false})"},
      {{DownloadProgress::Finished{"abc"}}, R"({"model":"m","downloadedBytes":0,"totalBytes":null,"done":true})"},
      {{DownloadProgress::AlreadyPresent{}}, R"({"model":"m","downloadedBytes":0,"totalBytes":null,"done":true})"},
  };
  for (auto& [notice, expected] : rows)
    EXPECT_EQ(webview_shell::to_text(download_progress_payload("m", notice)), expected);
}

// A transcript segment is of use to the page by itself, so it is sent even with no state to store
// it in. The completion notice only means something as a change of status, so without a state it
// produces no event.
TEST_F(CaptureRoad, EventsWithoutManagedStateAreEmittedButNotStored) {
  FakeHost host(data(), nullptr);
  forward_event(host, CaptureEvent{CaptureEvent::Transcript{{AudioChannel::Mixed, 0, 1, "x"}}});
  forward_event(host, CaptureEvent{CaptureEvent::TranscriptionFinished{}});
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].name, "transcript:segment");
}

// ---- permission requests ----------------------------------------------------------------------

TEST_F(CaptureRoad, PermissionRequestGrantsBothAndWritesTheFile) {
  struct Row {
    const char* name;
    std::uint8_t status;
    bool answer;
    int prompts;
  };
  // In the authorized row the scripted answer is false, yet the request succeeds with no prompt:
  // the answer is used only when the system has not decided yet. The second row needs exactly one
  // prompt.
  for (const auto& row : std::vector<Row>{{"authorized", 3, false, 0}, {"undecided, allowed", 0, true, 1}}) {
    // Removes the file of the row before, so the record read below must have been written by this
    // request.
    fs::remove_all(data());
    auto state = std::make_shared<CaptureState>();
    auto host = std::make_shared<FakeHost>(data(), state);
    host->microphone_.status_value = row.status;
    host->microphone_.answer = row.answer;
    auto result = run_task(request_capture_permissions(host, state));
    ASSERT_TRUE(result) << row.name << ": " << result.error();
    EXPECT_EQ(webview_shell::to_text(webview_shell::Json(*result)),
              R"({"microphoneGranted":true,"systemAudioGranted":true})");
    EXPECT_EQ(host->microphone_.requests, row.prompts) << row.name;
    std::ifstream in(data() / permission_file::kFileName);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"systemAudioGranted":true})") << row.name;
    EXPECT_TRUE(host->events().empty());
  }
  // The microphone-only command answers the bare boolean after the same steps.
  auto bare = run_task(request_microphone_permission(host_, state_));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(*bare);
  EXPECT_TRUE(read([](auto& m) { return m.system_audio_granted; }));
}

TEST_F(CaptureRoad, RefusedOrFailedRequestsChangeNothing) {
  host_->microphone_.status_value = meeting_capture::MIC_DENIED;
  // A denied microphone ends the request before system audio is granted, which is why neither the
  // file nor the flag may appear.
  auto refused = run_task(request_microphone_permission(host_, state_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kMicrophoneRefused);
  EXPECT_FALSE(fs::exists(data() / permission_file::kFileName));
  EXPECT_FALSE(read([](auto& m) { return m.system_audio_granted; }));

  fs::create_directories(data());
  // A bare true is valid JSON but not an accepted form of the record, unlike "[true]". The request
  // must fail on it before it prompts, and must leave the damaged file as it found it.
  std::ofstream(data() / permission_file::kFileName) << "true";
  // Clears the count from the first half, so the check for 0 covers only the request that follows.
  host_->microphone_.requests = 0;
  host_->microphone_.status_value = meeting_capture::MIC_NOT_DETERMINED;
  auto damaged = run_task(request_capture_permissions(host_, state_));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().rfind("Konnte Permission-Status nicht auswerten: ", 0), 0u) << damaged.error();
  EXPECT_EQ(host_->microphone_.requests, 0);  // no prompt
  std::ifstream in(data() / permission_file::kFileName);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "true");
}

TEST_F(CaptureRoad, UnwritableDataFolderStillGrantsForTheRun) {
  auto host = std::make_shared<FakeHost>("/proc/self", state_);
  host->microphone_.status_value = meeting_capture::MIC_AUTHORIZED;
  auto result = run_task(request_capture_permissions(host, state_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Konnte Permission-Status nicht speichern: ", 0), 0u) << result.error();
  // The grant is in the state although saving it failed: the caller gets the error, and a start in
  // this run can still find both flags set.
  EXPECT_TRUE(read([](auto& m) { return m.system_audio_granted; }));
  EXPECT_TRUE(read([](auto& m) { return m.microphone_granted; }));
}

TEST(CaptureStateLock, PoisonedLockIsFatalWithItsText) {
  auto state = std::make_shared<CaptureState>();
  try {
    // The exception unwinds past the guard while it holds the lock, and that is what marks the
    // lock as poisoned.
    auto lock = state->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The exit is checked in a child process, so the test itself carries on with the poisoned state:
  // the query must end the process with code 101 and this text.
  EXPECT_EXIT(get_capture_state(*state), ::testing::ExitedWithCode(101), "capture state mutex poisoned");
  FakeHost host("/nonexistent", state);
  // The engine's events ignore it without a word.
  forward_event(host, CaptureEvent{CaptureEvent::TranscriptionFinished{}});
  forward_event(host, CaptureEvent{CaptureEvent::Transcript{{AudioChannel::Mixed, 0, 1, "x"}}});
  // The one event is the transcript segment, which goes out although it cannot be stored. The
  // completion notice needs the state and so leaves no trace.
  EXPECT_EQ(host.events().size(), 1u);
}

}  // namespace
}  // namespace app_lib::capture
