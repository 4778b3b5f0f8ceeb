// The command bridge: one handler per web view in an isolated script world; every call passes
// the access test before anything else runs.
#include <nlohmann/json.hpp>

#include "core.hpp"
#include "main_queue.hpp"
#include "modules.hpp"
#include "page_scripts.hpp"
#include "webview_shell/invoke.hpp"
#include "webview_shell/page_origin.hpp"

namespace webview_shell::detail {
namespace {

// A null world means the page's own script world. The script runs in the top frame only, before
// the page's own scripts; the manager keeps its own reference, so ours is dropped.
void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// An error text goes to the page as a C string: a NUL (from a command name, say) would cut it
// there. It is written as the page itself writes it in JSON, \u0000.
std::string without_nul(std::string text) {
  // The replacement is six characters long, so the search resumes right behind it: a NUL at 1
  // becomes text at 1 to 6, and the next search starts at 7.
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 6))
    text.replace(at, 1, "\\u0000");
  return text;
}

// Delivers the answer on the main thread; the reply object lives until then.
Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
  // The answer may come long after the signal handler has returned, so both objects need
  // references of their own. The answer gives them back, which means that it must run only once.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  return Responder([reply, js](bool ok, std::string payload) {
    auto answer = [reply, js, ok, payload = std::move(payload)] {
      if (ok) {
        JSCValue* value = jsc_value_new_string(js, payload.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, without_nul(payload).c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (on_main_thread()) answer();
    else post_to_main(std::move(answer));
  });
}

// Passes an admitted command to its handler. A handler that returns false must not have answered,
// because the rejection is then sent from here.
void route(AppCore& core, Invoke& invoke) {
  const std::string& key = invoke.command;
  if (key.starts_with("plugin:")) {
    auto bar = key.find('|');
    if (bar == std::string::npos) {
      invoke.responder.reject("invalid command " + key);
      return;
    }
    // For `plugin:deep-link|get_current` the bar is at 16, so the module is the 9 characters from
    // 7, `deep-link`, and the command starts at 17.
    std::string module = key.substr(7, bar - 7);
    std::string command = key.substr(bar + 1);
    // Built-in modules are asked first; a plugin of the same name is reached only for what they
    // decline.
    if (handle_core_module(core, module, command, invoke)) return;
    for (auto& plugin : core.plugins) {
      if (plugin->name() != module) continue;
      if (!plugin->handle(invoke)) invoke.responder.reject("command " + command + " not found");
      return;
    }
    invoke.responder.reject("plugin " + module + " not found");
    return;
  }
  if (!core.command_handler || !core.command_handler(invoke)) invoke.responder.reject("command " + key + " not found");
}

// Turns one message from the page into an Invoke, checks it and routes it. TRUE tells WebKit that
// the reply is taken care of, even if it comes later, so each early return rejects the call first.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  auto core = b->core.lock();
  Responder responder = make_responder(reply, jsc_value_get_context(message));
  if (!core || !b->record->view) {
    responder.reject("window not found");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(message);
  // Parsing without exceptions yields a discarded value for malformed text; that is no object, so
  // it ends as "invalid call".
  auto call = Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string() || !call.contains("href") ||
      !call["href"].is_string()) {
    responder.reject("invalid call");
    return TRUE;
  }
  // The label comes from the window the signal was connected for, not from the message, so a call
  // cannot name another window as its source.
  const auto& label = b->record->config.label;
  Invoke invoke{call["cmd"].get<std::string>(),
                call.value("args", Json::object()),
                label,
                label,
                call["href"].get<std::string>(),
                core->handle(),
                std::move(responder)};
  if (invoke.command.empty()) {
    invoke.responder.reject("invalid call");
    return TRUE;
  }
  const auto& ctx = *core->context;
  PageClassifier classifier(ctx.config.build.frontend_url, {});
  if (auto admitted = check_command(ctx.runtime_authority, classifier, invoke.command, invoke.window_label,
                                    invoke.webview_label, invoke.url);
      !admitted) {
    invoke.responder.reject(admitted.error());
    return TRUE;
  }
  route(*core, invoke);
  return TRUE;
}

}  // namespace

void install_bridge(AppCore& core, const std::shared_ptr<WindowRecord>& record, WebKitUserContentManager* content) {
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  connect_window_signal(content, "script-message-with-reply-received::webviewShell", on_message, core, record);
  // Registered in the bridge world only: scripts in the page's own world do not see this handler
  // and depend on the forwarder, which runs beside it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  add_script(content, kPageInterface, nullptr);
  add_script(content, kForwarder, kBridgeWorld);
  // Plugin scripts are added after the page interface and share its world, so they can build on
  // it.
  for (auto& plugin : core.plugins)
    for (auto& script : plugin->page_scripts()) add_script(content, script.c_str(), nullptr);
}

}  // namespace webview_shell::detail
