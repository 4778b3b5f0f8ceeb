// A small application on the web-view shell for the event tests: two windows on the test web
// application and one command that emits numbered events from a worker thread.
#include <thread>

#include "quillora_config/context.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/builtin_manifests.hpp"
#include "webview_shell/invoke.hpp"

namespace {

using namespace webview_shell;

// The test web application's pages may listen to events and call `emit_from_worker`.
std::expected<AppContext, std::string> events_context() {
  auto context = quillora::config::build_context(quillora::config::embedded_assets());
  if (!context) return context;
  AccessTable acl;
  acl.insert_or_assign(
      std::string(APP_ACL_KEY),
      make_command_manifest(
          {"clear_and_navigate", "emit_from_worker", "json_payloads", "main_after_worker", "window_ops"}, false, {}));
  insert_builtin_manifests(acl);
  CapabilitySpec capability{{"main", "second"},
                            {},
                            true,
                            {},
                            {"core:default", "allow-emit-from-worker", "allow-window-ops", "allow-clear-and-navigate",
                             "allow-json-payloads", "allow-main-after-worker"}};
  auto resolved = resolve_capabilities(acl, {capability});
  if (!resolved) return std::unexpected(resolved.error());
  context->runtime_authority = RuntimeAuthority(std::move(acl), std::move(*resolved));
  return context;
}

// Window operations the way the application's worker threads use them: a hidden, borderless,
// transparent, always-on-top window is built, placed at the top right of the primary monitor,
// shown and closed; its label is free again once the main thread has destroyed it.
nlohmann::json window_ops(App app) {
  nlohmann::json out;
  const std::string base(quillora::config::web_base_url());
  WindowOptions toast;
  toast.label = "toast";
  toast.title = "toast";
  toast.url = base + "toast";
  toast.width = 380;
  toast.height = 96;
  toast.resizable = false;
  toast.visible = false;
  toast.decorations = false;
  toast.always_on_top = true;
  toast.transparent = true;
  toast.shadow = false;
  auto built = app.build_window(toast);
  out["built"] = built.has_value();
  if (!built) return out;
  auto again = app.build_window(toast);
  out["second_build"] = again ? std::string("built") : again.error();
  out["visible_at_creation"] = built->is_visible().value_or(true);
  auto monitor = built->primary_monitor();
  if (monitor && *monitor) {
    const Monitor& m = **monitor;
    out["monitor"] = {m.position.x, m.position.y, m.size.width, m.size.height, m.scale_factor};
    auto size = built->outer_size();
    if (size) {
      out["outer_size"] = {size->width, size->height};
      auto margin = static_cast<std::int32_t>(m.scale_factor * 12.0);
      PhysicalPosition p{
          m.position.x + static_cast<std::int32_t>(m.size.width) - static_cast<std::int32_t>(size->width) - margin,
          m.position.y + margin};
      (void)built->set_position(p);
    }
  }
  (void)built->show();
  (void)built->set_focus();
  // The window system maps the window a moment after the show; then its frame is where it was put.
  // Right after the map the frame is still being settled: wait for steady readings.
  for (int i = 0, steady = 0; i < 100 && steady < 5; ++i) {
    auto pos = built->outer_position();
    steady = built->is_mapped().value_or(false) && pos && pos->y == 12 ? steady + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (auto pos = built->outer_position()) out["outer_position"] = {pos->x, pos->y};
  out["visible_after_show"] = built->is_visible().value_or(false);
  (void)built->close();
  app.run_on_main_thread([] {});
  out["label_free_after_close"] = !app.get_window("toast").has_value();
  auto rebuilt = app.build_window(toast);
  out["rebuilt"] = rebuilt.has_value();
  if (rebuilt) {
    (void)rebuilt->close();
    app.run_on_main_thread([] {});
  }
  if (auto second = app.get_window("second")) {
    out["second_url"] = second->url().value_or("");
    (void)second->navigate(base + "navigated");
  }
  return out;
}

// Payloads as the application builds them: keys in the order written, not sorted, and text that
// is not valid UTF-8 (as a transcript may hold).
using Ordered = nlohmann::ordered_json;

void emit_payloads(const App& app) {
  Ordered state;
  state["status"] = "recording";
  state["channelId"] = "c-1";
  state["elapsedMs"] = 1200;
  Ordered segment;
  segment["channel"] = "mixed";
  segment["startMs"] = 0;
  segment["endMs"] = 900;
  segment["text"] = "Gr\u00fc\u00dfe";
  state["segments"] = Ordered::array({segment});
  state["error"] = nullptr;
  (void)app.emit("e2e:json", state);
  Ordered progress;
  progress["model"] = "large-v3-turbo-q5_0";
  progress["downloadedBytes"] = 10;
  progress["totalBytes"] = nullptr;
  progress["done"] = false;
  (void)app.emit_to("main", "e2e:json", progress);
  Ordered broken;
  // clang-format off
  broken["text"] = "a\xff" "b";  // the split ends the hex escape
  // clang-format on
  broken["startMs"] = 1;
  (void)app.emit("e2e:json", broken);
}

Ordered answer_payload() {
  Ordered answer;
  answer["status"] = "idle";
  answer["error"] = "x\xc3";
  return answer;
}

bool commands(Invoke& invoke) {
  if (invoke.command == "json_payloads") {
    if (invoke.args.value("thread", std::string()) == "main") {
      emit_payloads(invoke.app);
      invoke.responder.resolve(answer_payload());
    } else {
      std::thread([app = invoke.app, responder = std::move(invoke.responder)]() mutable {
        emit_payloads(app);
        responder.resolve(answer_payload());
      }).detach();
    }
    return true;
  }
  if (invoke.command == "main_after_worker") {
    // The worker's event waits in the main loop's queue while this handler runs; the events
    // emitted here, on the main thread, reach the pages before it.
    std::thread([app = invoke.app] { (void)app.emit("e2e:order", "worker"); }).join();
    (void)invoke.app.emit("e2e:order", "main-1");
    (void)invoke.app.emit("e2e:order", "main-2");
    invoke.responder.resolve(nullptr);
    return true;
  }

  if (invoke.command == "clear_and_navigate") {
    // As a "log out": clear everything the pages stored, then load another page in `main`.
    auto main = invoke.app.get_window("main");
    (void)main->clear_all_browsing_data();
    (void)main->navigate(std::string(quillora::config::web_base_url()) + "cleared");
    invoke.responder.resolve(nullptr);
    return true;
  }
  if (invoke.command == "window_ops") {
    std::thread([app = invoke.app, responder = std::move(invoke.responder)]() mutable {
      responder.resolve(window_ops(app));
    }).detach();
    return true;
  }
  if (invoke.command != "emit_from_worker") return false;
  int count = invoke.args.value("count", 0);
  // The worker emits without waiting for the main thread and answers the call when done.
  std::thread([app = invoke.app, responder = std::move(invoke.responder), count]() mutable {
    for (int n = 0; n < count; ++n) (void)app.emit("e2e:seq", {{"n", n}});
    (void)app.emit_to("second", "e2e:only-second", {{"n", count}});
    // Behind everything above on every page, so a page that has it has all it will get.
    (void)app.emit("e2e:seq-end", count);
    responder.resolve(count);
  }).detach();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  set_process_arguments(argc, argv);
  auto context = events_context();
  if (!context) fatal("context: " + context.error());
  Builder builder;
  builder.invoke_handler(commands);
  builder.allow_tls_certificate("127.0.0.1", QUILLORA_E2E_CERT);
  builder.setup([](App& app) -> std::expected<void, std::string> {
    WindowOptions second;
    second.label = "second";
    second.title = "second";
    second.url = std::string(quillora::config::web_base_url()) + "second";
    second.width = 500;
    second.height = 400;
    auto built = app.build_window(second);
    if (!built) return std::unexpected(built.error());
    return {};
  });
  auto app = builder.build(std::move(*context));
  if (!app) fatal("build: " + app.error());
  run(*app, nullptr);
}
