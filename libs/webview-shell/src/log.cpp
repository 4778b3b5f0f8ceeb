#include "webview_shell/log.hpp"

#include <mutex>

namespace webview_shell::log {

std::shared_ptr<spdlog::logger> target(const std::string& name) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name);  // no sink
  logger->set_level(spdlog::level::off);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace webview_shell::log
