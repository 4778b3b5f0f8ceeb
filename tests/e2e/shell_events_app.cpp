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
  acl.insert_or_assign(std::string(APP_ACL_KEY), make_command_manifest({"emit_from_worker"}, false, {}));
  insert_builtin_manifests(acl);
  CapabilitySpec capability{{"main", "second"}, {}, true, {}, {"core:default", "allow-emit-from-worker"}};
  auto resolved = resolve_capabilities(acl, {capability});
  if (!resolved) return std::unexpected(resolved.error());
  context->runtime_authority = RuntimeAuthority(std::move(acl), std::move(*resolved));
  return context;
}

bool commands(Invoke& invoke) {
  if (invoke.command != "emit_from_worker") return false;
  int count = invoke.args.value("count", 0);
  // The worker emits without waiting for the main thread and answers the call when done.
  std::thread([app = invoke.app, responder = std::move(invoke.responder), count]() mutable {
    for (int n = 0; n < count; ++n) (void)app.emit("e2e:seq", {{"n", n}});
    (void)app.emit_to("second", "e2e:only-second", {{"n", count}});
    responder.resolve(count);
  }).detach();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  set_process_arguments(argc, argv);
  auto context = events_context();
  if (!context) detail::fatal("context: " + context.error());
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
  if (!app) detail::fatal("build: " + app.error());
  run(*app, nullptr);
}
