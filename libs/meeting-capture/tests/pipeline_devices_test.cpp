// Capture starts that fail: the model cannot be loaded, a thread cannot be created, there is no
// microphone, or no audio device at all. Each must release what it started and never call the
// sink. Tests that take devices away from this executable's private audio server put them back.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <pthread.h>

#include <map>
#include <thread>

#include "audio/system.hpp"
#include "pipeline.hpp"
#include "sound/audio_server.hpp"

namespace meeting_capture {
namespace {

using namespace std::chrono_literals;
using test::EventLog;

// Watches record streams come and go on the server and remembers the order they went in.
class StreamWatch {
 public:
  StreamWatch() {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "stream-watch");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop_);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_threaded_mainloop_wait(loop_);
    }
    pa_context_set_subscribe_callback(context_, on_event, this);
    // Only once the server has taken the subscription does it tell us of streams made after it:
    // a stream the capture makes meanwhile would go unnamed.
    pa_operation* op = pa_context_subscribe(
        context_, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
        [](pa_context*, int, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop_);
    while (op != nullptr && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    if (op != nullptr) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
  }
  ~StreamWatch() {
    pa_threaded_mainloop_lock(loop_);
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  // Waits until the names of `count` of our streams are known.
  void wait_named(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      std::size_t ours = 0;
      for (const auto& [index, name] : names_) ours += name.rfind("Quillora ", 0) == 0;
      pa_threaded_mainloop_unlock(loop_);
      if (ours >= count || std::chrono::steady_clock::now() > limit) return;
      std::this_thread::sleep_for(10ms);
    }
  }
  // Waits until `count` streams have gone; their names in the order they went.
  std::vector<std::string> removed(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      std::vector<std::string> names = removed_;
      pa_threaded_mainloop_unlock(loop_);
      if (names.size() >= count || std::chrono::steady_clock::now() > limit) return names;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
    auto* self = static_cast<StreamWatch*>(user);
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
      pa_operation* op = pa_context_get_source_output_info(
          context, index,
          [](pa_context*, const pa_source_output_info* info, int eol, void* u) {
            if (eol == 0 && info != nullptr) static_cast<StreamWatch*>(u)->names_[info->index] = info->name;
          },
          self);
      if (op != nullptr) pa_operation_unref(op);
    } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      auto found = self->names_.find(index);
      self->removed_.push_back(found == self->names_.end() ? "?" : found->second);
    }
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  std::map<std::uint32_t, std::string> names_;
  std::vector<std::string> removed_;
};

class ScriptedModel final : public TranscriptionModel {
 public:
  std::expected<std::unique_ptr<TranscriptionProvider>, CaptureError> create_provider(std::int32_t) override {
    return std::unexpected(CaptureError{CaptureError::Whisper{"failed to create state: out of memory"}});
  }
};

// Puts the test devices back after each test, so the tests hold alone and in any order.
class FailedStartWithoutDevices : public ::testing::Test {
 protected:
  void TearDown() override { test::restore_test_devices(); }
};

// A model whose provider transcribes nothing.
class WorkingModel final : public TranscriptionModel {
 public:
  std::expected<std::unique_ptr<TranscriptionProvider>, CaptureError> create_provider(std::int32_t) override {
    auto shared = std::make_shared<test::ScriptedProvider::Shared>();
    return std::make_unique<test::ScriptedProvider>(shared);
  }
};

TEST(FailedStart, ModelThatCannotLoadReleasesSystemAudioThenMicrophone) {
  StreamWatch watch;
  EventLog log;
  // The product's loader, once the watch knows which stream is which.
  ModelLoader loader = [&](const std::filesystem::path& path) {
    watch.wait_named(2);
    return load_whisper_model(path);
  };
  auto capture = start_capture("/nonexistent/quillora/model.bin", "de", log.sink(), loader);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().text().rfind("whisper error: failed to load model: ", 0), 0u) << capture.error().text();
  EXPECT_EQ(test::source_output_count(), 0u);
  EXPECT_EQ(watch.removed(2), (std::vector<std::string>{"Quillora Meeting Capture", "Quillora Microphone"}));
  EXPECT_TRUE(log.wait_released(1s));
  EXPECT_TRUE(log.entries().empty());
}

TEST(FailedStart, ProviderThatCannotBeMadeReleasesEverything) {
  EventLog log;
  ModelLoader loader =
      [](const std::filesystem::path&) -> std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> {
    return std::make_unique<ScriptedModel>();
  };
  auto capture = start_capture("model.bin", "de", log.sink(), loader);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().text(), "whisper error: failed to create state: out of memory");
  EXPECT_EQ(test::source_output_count(), 0u);
  EXPECT_TRUE(log.wait_released(1s));
  EXPECT_TRUE(log.entries().empty());
}

void expect_no_input_device() {
  EventLog log;
  bool loader_called = false;
  ModelLoader loader =
      [&](const std::filesystem::path&) -> std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> {
    loader_called = true;
    return std::make_unique<ScriptedModel>();
  };
  auto capture = start_capture("model.bin", "de", log.sink(), loader);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().text(), "no default input device found");
  EXPECT_FALSE(loader_called);
  EXPECT_EQ(test::source_output_count(), 0u);
  EXPECT_TRUE(log.wait_released(1s));
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(FailedStartWithoutDevices, DefaultSourceThatIsOnlyASinkMonitorIsNoMicrophone) {
  ASSERT_EQ(test::run_command({"pactl", "set-default-source", "speaker.monitor"}), 0);
  expect_no_input_device();
}

// Takes away every source that is not a sink's monitor.
void remove_microphones() {
  ASSERT_EQ(test::run_command({"pactl", "unload-module", test::virtual_source_module()}), 0);
  if (test::audio_server() == "pulseaudio") {
    for (const char* module : {"module-loopback", "module-null-source"}) {
      ASSERT_EQ(test::run_command({"pactl", "unload-module", module}), 0) << module;
    }
  }
}

TEST_F(FailedStartWithoutDevices, ServerFallingBackToAMonitorHasNoMicrophone) {
  // Without any real source the server picks a sink monitor as its default source (or none).
  remove_microphones();
  expect_no_input_device();
}

TEST_F(FailedStartWithoutDevices, ServerWithoutAnyDeviceHasNoMicrophoneAndNoOutput) {
  remove_microphones();
  ASSERT_EQ(test::run_command({"pactl", "unload-module", "module-null-sink"}), 0);
  // PipeWire's PulseAudio server stands in a dummy output while no other exists: take it too.
  if (test::audio_server() == "pipewire") {
    ASSERT_EQ(test::run_command({"pactl", "unload-module", "module-always-sink"}), 0);
  }
  ASSERT_TRUE(test::wait_until([] { return test::command_output("pactl list short sinks").empty(); }, 10s));
  expect_no_input_device();

  auto [tx, rx] = audio::make_chunk_channel();
  auto system = audio::system::start_system_capture(std::move(tx), std::chrono::steady_clock::now());
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().text().rfind("core audio error: no default output device: error ", 0), 0u)
      << system.error().text();
  EXPECT_EQ(rx.recv(), std::nullopt);  // the sender was released
}

TEST(FailedStart, ThreadThatCannotBeCreatedFailsTheStartAndReleasesEverything) {
  EventLog log;
  pthread_attr_t normal;
  ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
  // Once both sources run, make every new thread ask for more stack than the machine can map.
  ModelLoader loader =
      [](const std::filesystem::path&) -> std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> {
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
    return std::make_unique<WorkingModel>();
  };
  auto capture = start_capture("model.bin", "de", log.sink(), loader);
  pthread_setattr_default_np(&normal);
  pthread_attr_destroy(&normal);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().text().rfind("audio device error: failed to spawn thread: ", 0), 0u)
      << capture.error().text();
  EXPECT_EQ(test::source_output_count(), 0u);
  EXPECT_TRUE(log.wait_released(10s));
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace meeting_capture
