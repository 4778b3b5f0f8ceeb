// Deep links: addresses of the application's own schemes handed over by a launch.
#include <mutex>

#include "core.hpp"
#include "webview_shell/context.hpp"
#include "webview_shell/invoke.hpp"
#include "webview_shell/plugins.hpp"

namespace webview_shell::deep_link {
namespace {

class DeepLinkPlugin final : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
  void configure(const AppContext& context) override { schemes_ = context.config.deep_link_schemes(); }

  bool handle(Invoke& invoke) override {
    if (invoke.command != "plugin:deep-link|get_current") return false;
    std::lock_guard lock(lock_);
    invoke.responder.resolve(current_.empty() ? Json() : Json(current_));
    return true;
  }

  void on_opened(App&, const std::vector<std::string>& urls) override {
    std::vector<std::string> mine;
    for (auto& url : urls)
      for (auto& scheme : schemes_)
        if (url.size() > scheme.size() && url.starts_with(scheme) && url[scheme.size()] == ':') mine.push_back(url);
    if (mine.empty()) return;
    std::lock_guard lock(lock_);
    current_ = std::move(mine);
  }

 private:
  std::vector<std::string> schemes_;
  std::mutex lock_;
  std::vector<std::string> current_;
};

}  // namespace

std::unique_ptr<Plugin> plugin() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace webview_shell::deep_link
