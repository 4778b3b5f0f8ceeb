#include "webview_shell/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>  // the standard error sink too

#include <mutex>

namespace webview_shell::log {
namespace {

// The switch, read once per process: SPDLOG_LEVEL in spdlog's own form. Unlike spdlog's default
// (info), a target it does not name stays off.
void read_switch() {
  spdlog::set_level(spdlog::level::off);
  spdlog::cfg::load_env_levels();
}

}  // namespace

std::shared_ptr<spdlog::logger> target(const std::string& name) {
  static std::mutex lock;
  static std::once_flag switch_read;
  std::lock_guard guard(lock);
  if (auto existing = spdlog::get(name)) return existing;
  std::call_once(switch_read, read_switch);
  auto logger = std::make_shared<spdlog::logger>(name);
  spdlog::initialize_logger(logger);  // takes the level the switch gives it, and registers it
  if (logger->level() != spdlog::level::off) {
    static auto to_stderr = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    logger->sinks().push_back(to_stderr);
  }
  return logger;
}

}  // namespace webview_shell::log
