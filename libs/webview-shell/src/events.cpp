// App-wide events: every web view with a listener for the event gets it, in emission order.
#include "webview_shell/json.hpp"

#include "main_queue.hpp"
#include "modules.hpp"

namespace webview_shell::detail {

// Accepts one or more ASCII letters, digits, or - / : _ and nothing else: "tray/click" passes,
// while "" and "a b" fail. The ranges are spelled out, so the result does not depend on the
// locale.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Clears the listeners of one window only. Ids are not handed out again afterwards, because the
// counter lives in the AppCore and not in the record.
void forget_listeners(WindowRecord& record) { record.listeners.clear(); }

namespace {

// emit_event calls this on the main thread, directly or through the queue. An empty target means
// every window.
void deliver(AppCore& core, const std::string& event, const std::string& payload_json,
             const std::optional<std::string>& target) {
  // The shared pointers keep the records alive after windows_lock is released, so no script is
  // evaluated while the lock is held.
  std::vector<std::shared_ptr<WindowRecord>> records;
  {
    std::lock_guard lock(core.windows_lock);
    for (auto& [label, rec] : core.windows)
      if (!target || label == *target) records.push_back(rec);
  }
  // Encoding the name as JSON yields a quoted string literal that can go straight into the script.
  const std::string name_json = to_text(Json(event));
  for (auto& rec : records) {
    if (!rec->view) continue;
    Json handlers = Json::array();
    // Each match becomes a [handler, id] pair, so handler 7 with listener id 1 gives [[7,1]]. A
    // view without a match gets no script at all.
    for (auto& l : rec->listeners)
      if (l.event == event) handlers.push_back({l.handler, l.id});
    if (handlers.empty()) continue;
    // The leading && makes the script do nothing on a page where the bridge object is not defined.
    std::string script = "window.__webviewShell&&window.__webviewShell.__dispatch(" + to_text(handlers) + "," +
                         name_json + "," + payload_json + ")";
    webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace

// A null target_label addresses all windows. The label is copied because a queued job can run
// after the caller's string is gone.
void emit_event(AppCore& core, const std::string& event, const Json& payload, const std::string* target_label) {
  std::optional<std::string> target;
  if (target_label) target = *target_label;
  // The payload is serialised once, before queueing, so the job carries text and no reference to
  // the caller's Json.
  std::string text = to_text(payload);
  // On the main thread nothing may overtake it: an event that waited in the queue behind work
  // posted earlier could reach the page after a later one.
  if (on_main_thread()) return deliver(core, event, text, target);
  // A weak pointer keeps a waiting job from extending the life of the core; if the core has gone,
  // the event is dropped.
  auto weak = core.self;
  post_to_main([weak, event, text = std::move(text), target] {
    if (auto c = weak.lock()) deliver(*c, event, text, target);
  });
}

// Returns true once the command is recognised, even if it was rejected, and false for an unknown
// command. The "return reject(...), true" form does both in one statement.
bool handle_event_module(AppCore& core, const std::string& command, Invoke& invoke) {
  auto event = args::required_string(invoke, "event");
  // The event argument is checked only for known commands, so an unknown one reaches the final
  // false without being answered.
  if (command == "listen" || command == "unlisten" || command == "emit" || command == "emit_to") {
    if (!event) return invoke.responder.reject(event.error()), true;
    if (!valid_event_name(*event)) return invoke.responder.reject("invalid event name " + *event), true;
  }
  auto rec = core.find(invoke.webview_label);
  if (command == "listen") {
    const auto& h = invoke.args.contains("handler") ? invoke.args["handler"] : Json();
    if (!h.is_number_unsigned())
      return invoke.responder.reject(args::invalid_argument(command, "handler", "expected a callback id")), true;
    if (!rec) return invoke.responder.reject("window not found"), true;
    // The counter is shared by all windows, so a listener id is unique across them.
    std::uint64_t id = core.next_listener_id++;
    rec->listeners.push_back(Listener{id, *event, h.get<std::uint64_t>()});
    invoke.responder.resolve(id);
  } else if (command == "unlisten") {
    const auto& id = invoke.args.contains("eventId") ? invoke.args["eventId"] : Json();
    if (!id.is_number_unsigned())
      return invoke.responder.reject(args::invalid_argument(command, "eventId", "expected an event id")), true;
    // Searches only the calling window's listeners. An id that is not found there, or a missing
    // window, still resolves.
    if (rec) std::erase_if(rec->listeners, [&](const Listener& l) { return l.id == id.get<std::uint64_t>(); });
    invoke.responder.resolve(nullptr);
  } else if (command == "emit") {
    emit_event(core, *event, invoke.args.value("payload", Json()), nullptr);
    invoke.responder.resolve(nullptr);
  } else if (command == "emit_to") {
    // The target may be a plain label, "main", or an object with a string label, {"label":
    // "main"}.
    const auto& t = invoke.args.contains("target") ? invoke.args["target"] : Json();
    std::string label;
    if (t.is_string()) label = t.get<std::string>();
    else if (t.is_object() && t.contains("label") && t["label"].is_string()) label = t["label"].get<std::string>();
    else return invoke.responder.reject(args::invalid_argument(command, "target", "expected a label")), true;
    emit_event(core, *event, invoke.args.value("payload", Json()), &label);
    invoke.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace webview_shell::detail
