#pragma once
// The logging facade: named targets on spdlog. The shell installs no sink and leaves the level
// off, so nothing is formed or shown unless the application installs a sink and lowers it.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace webview_shell::log {

// The logger of one target, created on first use without a sink.
std::shared_ptr<spdlog::logger> target(const std::string& name);

template <class... Args>
void debug(const std::string& name, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  auto logger = target(name);
  if (logger->should_log(spdlog::level::debug)) logger->debug(fmt, std::forward<Args>(args)...);
}

}  // namespace webview_shell::log
