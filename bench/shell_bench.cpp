// Timed tool for the web-view shell, run under Xvfb (tests/support/with-x11.sh):
// - invoke round trip page -> native -> page for a trivial command, against two baselines measured
//   in the same page: one turn of the page's event loop, and a fetch from the local test server;
// - time from process start to the main window on screen, and to its page's first report;
// - resident memory of the idle application (UI process and its web processes).
#include <algorithm>
#include <cstdio>
#include <thread>

#include "desktop/app_process.hpp"
#include "desktop/x11_close.hpp"
#include "web/test_web_app.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Times `n` sequential awaits of `step` in the page; answers sorted milliseconds.
const char* kTimeLoop = R"JS(
const times = [];
for (let i = 0; i < N; ++i) {
  const t0 = performance.now();
  await STEP;
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
return {median: times[Math.floor(times.length / 2)], p99: times[Math.floor(times.length * 0.99)],
        mean: times.reduce((a, b) => a + b, 0) / times.length};
)JS";

std::string loop(const std::string& step, int n) {
  std::string s = kTimeLoop;
  s.replace(s.find("STEP"), 4, step);
  s.replace(s.find("N;"), 1, std::to_string(n));
  return s;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  e2e::TestWebApp web;
  std::string error;
  if (!web.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  // Start-up, five runs.
  std::vector<double> to_window, to_page;
  for (int run = 0; run < 5; ++run) {
    auto since = web.report_count();
    auto start = Clock::now();
    e2e::AppProcess app(QUILLORA_APP_BINARY, {});
    while (!e2e::window_mapped_by_title("Quillora") && Clock::now() - start < 30s) std::this_thread::sleep_for(2ms);
    to_window.push_back(ms(Clock::now() - start));
    if (!web.wait_load(e2e::app_origin() + "/", 30s, since)) return 1;
    to_page.push_back(ms(Clock::now() - start));
    if (run == 4) {
      std::this_thread::sleep_for(5s);
      std::printf(
          "idle memory 5 s after the main page loaded, the application and its web processes: "
          "RSS sum %ld KiB, PSS sum %ld KiB\n",
          e2e::tree_rss_kib(app.pid()), e2e::tree_pss_kib(app.pid()));
      std::string status = e2e::read_file("/proc/" + std::to_string(app.pid()) + "/status");
      auto rss = status.find("VmRSS:");
      if (rss != std::string::npos)
        std::printf("  of which the UI process:%s\n", status.substr(rss + 6, status.find('\n', rss) - rss - 6).c_str());
    }
  }
  std::sort(to_window.begin(), to_window.end());
  std::sort(to_page.begin(), to_page.end());
  std::printf("start-up: process start -> main window mapped: median %.0f ms (min %.0f, max %.0f)\n", to_window[2],
              to_window[0], to_window[4]);
  std::printf("start-up: process start -> main page's first report: median %.0f ms (min %.0f, max %.0f)\n", to_page[2],
              to_page[0], to_page[4]);

  auto since = web.report_count();
  e2e::AppProcess app(QUILLORA_APP_BINARY, {});
  auto load = web.wait_load(e2e::app_origin() + "/", 30s, since);
  if (!load) return 1;
  // The timing page is cross-origin isolated: its clock resolves microseconds, not milliseconds.
  since = web.report_count();
  web.post((*load)["page"], "location.href = '/isolated'; return null;");
  load = web.wait_load(e2e::app_origin() + "/isolated", 30s, since);
  if (!load) {
    std::fprintf(stderr, "the isolated timing page did not load\n");
    return 1;
  }
  std::string page = (*load)["page"];

  const int n = 5000;
  web.run(page, loop("window.__webviewShell.invoke('plugin:app|version')", 200));  // warm-up
  auto invoke = web.run(page, loop("window.__webviewShell.invoke('plugin:app|version')", n), 120s);
  auto turn = web.run(
      page,
      loop("new Promise((r) => { window.addEventListener('message', r, {once: true}); window.postMessage(0, '*'); })",
           n),
      120s);
  auto fetch = web.run(page, loop("fetch('/favicon.ico')", 500), 120s);
  if (!invoke || !turn || !fetch || !invoke->ok) {
    for (auto* r : {&invoke, &turn, &fetch})
      std::fprintf(stderr, "timing failed: %s\n", *r ? (*r)->error.c_str() : "no answer");
    return 1;
  }
  auto show = [](const char* what, const nlohmann::json& v) {
    std::printf("%-46s median %.3f ms  p99 %.3f ms  mean %.3f ms\n", what, v["median"].get<double>(),
                v["p99"].get<double>(), v["mean"].get<double>());
  };
  show("invoke round trip (plugin:app|version):", invoke->value);
  show("baseline: one task turn (window.postMessage):", turn->value);
  show("baseline: fetch from the local HTTPS server:", fetch->value);
  std::printf("invoke median / task turn median: %.2f; / fetch median: %.2f\n",
              invoke->value["median"].get<double>() / turn->value["median"].get<double>(),
              invoke->value["median"].get<double>() / fetch->value["median"].get<double>());

  return 0;
}
