// A timed run of the application binary with a capture: its data folder (the real base speech
// model under the product model's file name, both capture permissions granted), the test web
// application, and the application with its main page loaded.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/app_process.hpp"
#include "web/test_web_app.hpp"

// False, with the reason on standard error, when the model is missing or the run lacks the
// private audio server and X display (tests/support/with-pulse.sh, with-x11.sh).
inline bool prepare_capture_app_data(const std::filesystem::path& model) {
  namespace fs = std::filesystem;
  if (model.empty() || !fs::exists(model)) {
    std::fprintf(stderr, "the real base speech model is unavailable\n");
    return false;
  }
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (!data_home || !std::getenv("PULSE_SERVER")) {
    std::fprintf(stderr, "run under tests/support/with-pulse.sh and with-x11.sh\n");
    return false;
  }
  const fs::path app_data = fs::path(data_home) / "io.quillora.desktop";
  fs::create_directories(app_data / "models");
  fs::create_symlink(model, app_data / "models" / "ggml-large-v3-turbo-q5_0.bin");
  std::ofstream(app_data / "capture-permissions.json") << R"({"systemAudioGranted":true})";
  return true;
}

// The application binary on the test web application; it ends before the server does.
class CaptureAppRun {
 public:
  // False, with the reason on standard error, when the server or the page did not come up.
  bool start(const std::filesystem::path& app_log) {
    std::string error;
    if (!web_.start(&error)) {
      std::fprintf(stderr, "test web application: %s\n", error.c_str());
      return false;
    }
    app_ = std::make_unique<e2e::AppProcess>(QUILLORA_APP_BINARY, std::vector<std::string>{},
                                             std::vector<std::string>{}, app_log.string());
    auto load = web_.wait_load(e2e::app_origin() + "/", std::chrono::seconds(60));
    if (!load) {
      std::fprintf(stderr, "the main page never loaded\n");
      return false;
    }
    page_ = (*load)["page"];
    return true;
  }
  // Runs the body of an async function in the main page; a failed result when it gave no answer.
  e2e::ScriptResult run(const std::string& body) {
    return web_.run(page_, body, std::chrono::seconds(120)).value_or(e2e::ScriptResult{});
  }
  pid_t pid() const { return app_->pid(); }

 private:
  e2e::TestWebApp web_;
  std::unique_ptr<e2e::AppProcess> app_;
  std::string page_;
};
