#pragma once
// Local-or-remote classification of the page that sends a command request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview_shell/access.hpp"
#include "webview_shell/url.hpp"

namespace webview_shell {

class PageClassifier {
 public:
  // `frontend`: the configured front-end address; pages of its scheme, host and port are the
  // application's own. The shell serves no pages of its own origin, so without a front end only
  // the `registered_schemes` (URI schemes the shell serves itself) count as local.
  PageClassifier(std::optional<Url> frontend, std::vector<std::string> registered_schemes);

  bool is_local(std::string_view page_url) const;
  bool is_local(const Url& page) const;
  // Local, or remote carrying the page's address for the URL patterns.
  Origin classify(std::string_view page_url) const;

 private:
  std::optional<Url> frontend_;
  std::vector<std::string> registered_schemes_;
};

// The whole check of one request as the command bridge runs it.
std::expected<void, std::string> check_command(const RuntimeAuthority& authority, const PageClassifier& classifier,
                                               std::string_view command_key, std::string_view window_label,
                                               std::string_view webview_label, std::string_view page_url);

}  // namespace webview_shell
