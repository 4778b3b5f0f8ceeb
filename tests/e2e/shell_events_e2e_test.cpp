// App-wide events reach every window's page: in emission order from a worker thread, at once from
// the main thread, with their payloads' keys in the order the application wrote them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "desktop/app_process.hpp"
#include "web/test_web_app.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The test web application, and the shell's events app showing its two windows.
class EventsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(web.start(&error)) << error;
    app.emplace(QUILLORA_EVENTS_APP, std::vector<std::string>{});
  }
  // The report of a page that finished loading `href`.
  std::optional<nlohmann::json> loaded(const std::string& href) {
    return web.wait_report([&](const nlohmann::json& r) { return r.value("type", "") == "load" && r["href"] == href; },
                           30s);
  }

  // The page ids of `main` and `second` once both have loaded and run `listen` (a script that
  // registers their listeners); empty when either did not.
  std::vector<std::string> listening_pages(const std::string& listen) {
    auto main = loaded(app_origin() + "/");
    auto second = loaded(app_origin() + "/second");
    if (!main || !second) return {};
    std::vector<std::string> pages = {(*main)["page"], (*second)["page"]};
    for (auto& page : pages)
      if (!web.run(page, listen).value_or(ScriptResult{}).ok) return {};
    return pages;
  }
  // Runs `script` in the page until its value satisfies `done`, for at most 20 s; the last value.
  nlohmann::json poll(const std::string& page, const std::string& script,
                      const std::function<bool(const nlohmann::json&)>& done) {
    nlohmann::json value;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      value = web.run(page, script).value_or(ScriptResult{}).value;
      if (done(value)) break;
      std::this_thread::sleep_for(50ms);
    }
    return value;
  }

  TestWebApp web;
  std::optional<AppProcess> app;
};

TEST_F(EventsApp, WorkerThreadEventsReachEveryWindowInOrder) {
  const std::string listen =
      "window.seen = []; window.onlySecond = []; window.ended = false;"
      "await window.__webviewShell.listen('e2e:seq', (e) => seen.push(e.payload.n));"
      "await window.__webviewShell.listen('e2e:only-second', (e) => onlySecond.push(e.payload.n));"
      "await window.__webviewShell.listen('e2e:seq-end', (e) => { ended = true; });"
      "return null;";
  auto pages = listening_pages(listen);
  ASSERT_EQ(pages.size(), 2u);

  const int count = 2000;
  auto emitted =
      web.run(pages[0],
              "return await window.__webviewShell.invoke('emit_from_worker', {count: " + std::to_string(count) + "});");
  ASSERT_TRUE(emitted && emitted->ok) << (emitted ? emitted->error : "timeout");
  EXPECT_EQ(emitted->value, count);

  nlohmann::json expected = nlohmann::json::array();
  for (int n = 0; n < count; ++n) expected.push_back(n);
  for (auto& page : pages) {
    // The worker's last event follows all the others: once it is there, nothing more comes.
    EXPECT_EQ(poll(page, "return window.ended;", [](const nlohmann::json& v) { return v == true; }), true);
    EXPECT_EQ(web.run(page, "return window.seen;").value_or(ScriptResult{}).value, expected) << "page " << page;
  }
  EXPECT_EQ(web.run(pages[0], "return window.onlySecond;")->value, nlohmann::json::array());
  EXPECT_EQ(web.run(pages[1], "return window.onlySecond;")->value, (nlohmann::json{count}));
  EXPECT_TRUE(app->alive());
}

// The page sees each payload as JSON text with the keys in the order the application wrote them;
// text that is not valid UTF-8 arrives with replacement characters instead of ending the
// application, from the main thread and from a worker thread alike.
TEST_F(EventsApp, PayloadsKeepTheirKeyOrderAndInvalidTextIsReplaced) {
  const std::string listen =
      "window.texts = [];"
      "await window.__webviewShell.listen('e2e:json', (e) => texts.push(JSON.stringify(e.payload)));"
      "return null;";
  auto pages = listening_pages(listen);
  ASSERT_EQ(pages.size(), 2u);

  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  const std::string state = R"({"status":"recording","channelId":"c-1","elapsedMs":1200,)"
                            R"("segments":[{"channel":"mixed","startMs":0,"endMs":900,"text":"Grüße"}],"error":null})";
  const std::string progress = R"({"model":"large-v3-turbo-q5_0","downloadedBytes":10,"totalBytes":null,"done":false})";
  const std::string broken = R"({"text":"a)" + replacement + R"(b","startMs":1})";
  const std::string answer = R"({"status":"idle","error":"x)" + replacement + R"("})";
  for (std::string thread : {"main", "worker"}) {
    SCOPED_TRACE(thread);
    for (auto& page : pages) ASSERT_TRUE(web.run(page, "window.texts = []; return null;").value_or(ScriptResult{}).ok);
    auto r = web.run(pages[0], "return JSON.stringify(await window.__webviewShell.invoke('json_payloads', {thread: '" +
                                   thread + "'}));");
    ASSERT_TRUE(r && r->ok) << (r ? r->error : "timeout");
    EXPECT_EQ(r->value, answer);
    auto has = [](std::size_t n) { return [n](const nlohmann::json& v) { return v.size() >= n; }; };
    EXPECT_EQ(poll(pages[0], "return window.texts;", has(3)), (nlohmann::json{state, progress, broken}));
    EXPECT_EQ(poll(pages[1], "return window.texts;", has(2)), (nlohmann::json{state, broken}));
  }
  EXPECT_TRUE(app->alive());
}

// A worker's event still waits in the main loop's queue while the main thread emits two more:
// those reach the pages at once, in their order, before the worker's.
TEST_F(EventsApp, EventsEmittedOnTheMainThreadAreDeliveredAtOnce) {
  const std::string listen =
      "window.order = [];"
      "await window.__webviewShell.listen('e2e:order', (e) => order.push(e.payload));"
      "return null;";
  auto pages = listening_pages(listen);
  ASSERT_EQ(pages.size(), 2u);
  auto r = web.run(pages[0], "return await window.__webviewShell.invoke('main_after_worker');");
  ASSERT_TRUE(r && r->ok) << (r ? r->error : "timeout");
  for (auto& page : pages)
    EXPECT_EQ(poll(page, "return window.order;", [](const nlohmann::json& v) { return v.size() >= 3; }),
              (nlohmann::json{"main-1", "main-2", "worker"}))
        << "page " << page;
}

TEST_F(EventsApp, WindowsBuiltFromAWorkerThreadArePlacedShownAndClosed) {
  auto main = loaded(app_origin() + "/");
  ASSERT_TRUE(main && loaded(app_origin() + "/second"));
  auto since = web.report_count();
  auto ops = web.run((*main)["page"], "return await window.__webviewShell.invoke('window_ops');", 60s);
  ASSERT_TRUE(ops && ops->ok) << (ops ? ops->error : "timeout");
  const auto& r = ops->value;
  EXPECT_EQ(r["built"], true);
  EXPECT_EQ(r["second_build"], "a window with the label `toast` already exists");
  EXPECT_EQ(r["visible_at_creation"], false);
  EXPECT_EQ(r["monitor"], (nlohmann::json{0, 0, 1920, 1080, 1.0}));
  EXPECT_EQ(r["outer_size"], (nlohmann::json{380, 96}));
  EXPECT_EQ(r["outer_position"], (nlohmann::json{1920 - 380 - 12, 12}));
  EXPECT_EQ(r["visible_after_show"], true);
  EXPECT_EQ(r["label_free_after_close"], true);
  EXPECT_EQ(r["rebuilt"], true);
  EXPECT_EQ(r["second_url"], app_origin() + "/second");
  EXPECT_TRUE(web.wait_load(app_origin() + "/navigated", 20s, since));
  EXPECT_TRUE(app->alive());
}

TEST_F(EventsApp, ClearingBrowsingDataGoesBeforeTheNextNavigation) {
  auto main = loaded(app_origin() + "/");
  ASSERT_TRUE(main);
  std::string page = (*main)["page"];
  auto stored = web.run(page,
                        "localStorage.setItem('k', 'v'); document.cookie = 'c=1; max-age=3600';"
                        "return [localStorage.getItem('k'), document.cookie];");
  ASSERT_TRUE(stored && stored->ok);
  EXPECT_EQ(stored->value, (nlohmann::json{"v", "c=1"}));
  auto since = web.report_count();
  web.post(page, "await window.__webviewShell.invoke('clear_and_navigate'); return null;");
  auto cleared = web.wait_load(app_origin() + "/cleared", 20s, since);
  ASSERT_TRUE(cleared);
  auto after = web.run((*cleared)["page"], "return [localStorage.getItem('k'), document.cookie];");
  ASSERT_TRUE(after && after->ok);
  EXPECT_EQ(after->value, (nlohmann::json{nullptr, ""}));
}

}  // namespace
}  // namespace e2e
