#pragma once
// The logging facade: named targets on spdlog. A target is off and without a sink, so nothing is
// formed or shown, unless the environment variable SPDLOG_LEVEL (spdlog's form: a level for
// every target, or TARGET=LEVEL pairs separated by commas) gives it a level: it then writes to
// standard error from that level up.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace webview_shell::log {

// The logger of one target, created on first use: without a sink and off unless SPDLOG_LEVEL
// (read at the first use of any target) names a level for it.
std::shared_ptr<spdlog::logger> target(const std::string& name);

template <class... Args>
void debug(const std::string& name, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  auto logger = target(name);
  if (logger->should_log(spdlog::level::debug)) logger->debug(fmt, std::forward<Args>(args)...);
}

}  // namespace webview_shell::log
