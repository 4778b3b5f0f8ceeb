// External-link opener: hands web, mail and telephone addresses to the desktop's default handler.
#include <gio/gio.h>

#include "core.hpp"
#include "webview_shell/invoke.hpp"
#include "webview_shell/plugins.hpp"

namespace webview_shell::opener {
namespace {

// Walks from the clicked element up to the first link; a "_blank" link with an openable address
// goes to the opener instead of the web view.
constexpr const char* kClickScript = R"JS((() => {
  const openable = ['http://', 'https://', 'mailto:', 'tel:'];
  document.addEventListener('click', (e) => {
    let el = e.target;
    while (el && !(el.tagName && el.tagName.toLowerCase() === 'a')) el = el.parentElement;
    if (!el) return;
    const href = typeof el.href === 'string' ? el.href : '';
    if (href && openable.some((p) => href.startsWith(p)) && el.target === '_blank') {
      e.preventDefault();
      window.__webviewShell.invoke('plugin:shell|open', {path: href}).catch(() => {});
    }
  });
})();)JS";

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "shell"; }
  std::vector<std::string> page_scripts() const override { return {kClickScript}; }
  bool handle(Invoke& invoke) override {
    if (invoke.command != "plugin:shell|open") return false;
    auto path = args::required_string(invoke, "path");
    if (!path) {
      invoke.responder.reject(path.error());
      return true;
    }
    if (auto opened = open_url(*path); opened) invoke.responder.resolve(nullptr);
    else invoke.responder.reject(opened.error());
    return true;
  }
};

}  // namespace

bool is_openable(const std::string& url) {
  for (const char* prefix : {"http://", "https://", "mailto:", "tel:"})
    if (url.starts_with(prefix)) return true;
  return false;
}

std::expected<void, std::string> open_url(const std::string& url) {
  if (!is_openable(url))
    return std::unexpected("refused to open " + url + ": only http, https, mailto and tel addresses are opened");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = "failed to open " + url + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

std::unique_ptr<Plugin> plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace webview_shell::opener

namespace webview_shell::detail {

// New-window requests never open a window of the application: openable addresses go to the
// desktop's handler, everything else is dropped.
gboolean decide_new_window(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && opener::is_openable(uri)) (void)opener::open_url(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() asks for a new web view without a new-window decision first: the same rule.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && opener::is_openable(uri)) (void)opener::open_url(uri);
  return nullptr;
}

}  // namespace webview_shell::detail
