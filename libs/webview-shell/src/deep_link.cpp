// Deep links: addresses of the application's own schemes handed over by a launch.
#include <algorithm>
#include <mutex>

#include "core.hpp"
#include "webview_shell/context.hpp"
#include "webview_shell/invoke.hpp"
#include "webview_shell/plugins.hpp"
#include "webview_shell/url.hpp"

namespace webview_shell::deep_link {
namespace {

// Remembers the links of the latest launch that brought any of the application's own, until a page
// asks for them with get_current.
class DeepLinkPlugin final : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
  void configure(const AppContext& context) override {
    // The added colon lets url_scheme read a bare scheme, giving it the same form as those of
    // incoming links; one it rejects is left out.
    for (auto& scheme : context.config.deep_link_schemes())
      if (auto lowered = url_scheme(scheme + ":")) schemes_.push_back(std::move(*lowered));
  }

  bool handle(Invoke& invoke) override {
    if (invoke.command != "plugin:deep-link|get_current") return false;
    std::lock_guard lock(lock_);
    // Without a link the page gets null, not an empty list; reading does not clear the links.
    invoke.responder.resolve(current_.empty() ? Json() : Json(current_));
    return true;
  }

  void on_opened(App&, const std::vector<std::string>& urls) override {
    std::vector<std::string> mine;
    // Schemes are case-insensitive: "QUILLORA:x" is as much ours as "quillora:x".
    for (auto& url : urls)
      if (const auto scheme = url_scheme(url); scheme && std::ranges::find(schemes_, *scheme) != schemes_.end())
        mine.push_back(url);
    // A launch with only foreign links keeps the earlier ones; otherwise the new list replaces the
    // old one whole.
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
