// A small application on the web-view shell for the window tests: it builds decorated windows,
// reads their frames at once and later, moves, hides and shows them, and writes what it read to
// standard output as "<name> <a> <b>" lines.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "quillora_config/context.hpp"
#include "webview_shell/app.hpp"

namespace {

using namespace webview_shell;
using namespace std::chrono_literals;

std::mutex g_out;
void say(const std::string& name, long a, long b) {
  std::lock_guard lock(g_out);
  std::printf("%s %ld %ld\n", name.c_str(), a, b);
  std::fflush(stdout);
}
void say_size(const std::string& name, const std::expected<PhysicalSize, std::string>& s) {
  if (s) say(name, s->width, s->height);
  else say(name + "-error", 0, 0);
}
void say_position(const std::string& name, const std::expected<PhysicalPosition, std::string>& p) {
  if (p) say(name, p->x, p->y);
  else say(name + "-error", 0, 0);
}

// Reads until `done` holds for the reading (the window manager has acted, however busy the
// machine), for at most 10 s; then gives it a moment more to change its mind and reads again.
template <class Read, class Done>
auto settle(Read read, Done done) {
  auto reading = read();
  for (int i = 0; i < 200 && !(reading && done(*reading)); ++i) {
    std::this_thread::sleep_for(50ms);
    reading = read();
  }
  std::this_thread::sleep_for(500ms);
  return read();
}

WindowOptions probe(const std::string& label) {
  WindowOptions o;
  o.label = label;
  o.url = "about:blank";
  o.title = "Probe " + label;
  o.width = 300;  // small enough for the screen at scale 2
  o.height = 400;
  o.menu_bar = false;
  return o;
}

void scenario(App app) {
  // Built and read in one go on the main thread.
  app.run_on_main_thread([&] {
    auto w = app.build_window(probe("on-main"));
    if (w) say_size("main-immediate", w->outer_size());
  });
  // Built from this thread (posted to the main thread) and read at once from here.
  auto worker = app.build_window(probe("from-worker"));
  if (worker) say_size("worker-immediate", worker->outer_size());
  // Settled: framed by the window manager, taller than its inside.
  const char* scale = std::getenv("GDK_SCALE");
  const long inside_height = 400L * (scale ? std::atol(scale) : 1);
  if (auto w = app.get_window("on-main"))
    say_size("main-settled",
             settle([&] { return w->outer_size(); }, [&](const PhysicalSize& s) { return s.height > inside_height; }));
  if (worker) say_size("worker-settled", worker->outer_size());

  // Moved, hidden and shown again: it comes back where it was, at its size.
  auto w = app.get_window("on-main");
  if (!w) return;
  const auto at = [](long x, long y) { return [x, y](const PhysicalPosition& p) { return p.x == x && p.y == y; }; };
  (void)w->set_position(PhysicalPosition{300, 200});
  say_position("moved", settle([&] { return w->outer_position(); }, at(300, 200)));
  (void)w->hide();
  std::this_thread::sleep_for(500ms);
  (void)w->show();
  say_position("reshown", settle([&] { return w->outer_position(); }, at(300, 200)));
  say_size("reshown-size", w->outer_size());

  // Moved while hidden: it comes back at the new place.
  (void)w->hide();
  std::this_thread::sleep_for(300ms);
  (void)w->set_position(PhysicalPosition{500, 300});
  (void)w->show();
  say_position("moved-hidden", settle([&] { return w->outer_position(); }, at(500, 300)));
  say("done", 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  set_process_arguments(argc, argv);
  auto context = quillora::config::build_context(quillora::config::embedded_assets());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().c_str());
    return 1;
  }
  Builder builder;
  builder.setup([](App& app) -> std::expected<void, std::string> {
    std::thread(scenario, app).detach();
    return {};
  });
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().c_str());
    return 1;
  }
  run(*app, [](App&, const RunEvent&) {});
}
