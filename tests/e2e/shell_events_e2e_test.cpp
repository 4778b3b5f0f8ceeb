// App-wide events emitted from a worker thread reach every window's page, in emission order.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support/app_process.hpp"
#include "support/test_web_app.hpp"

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

  TestWebApp web;
  std::optional<AppProcess> app;
};

TEST_F(EventsApp, WorkerThreadEventsReachEveryWindowInOrder) {
  auto main = loaded(app_origin() + "/");
  auto second = loaded(app_origin() + "/second");
  ASSERT_TRUE(main && second);
  std::string pages[] = {(*main)["page"], (*second)["page"]};
  const std::string listen =
      "window.seen = []; window.onlySecond = [];"
      "await window.__webviewShell.listen('e2e:seq', (e) => seen.push(e.payload.n));"
      "await window.__webviewShell.listen('e2e:only-second', (e) => onlySecond.push(e.payload.n));"
      "return null;";
  for (auto& page : pages) ASSERT_TRUE(web.run(page, listen).value_or(ScriptResult{}).ok);

  const int count = 2000;
  auto emitted = web.run(pages[0], "return await window.__webviewShell.invoke('emit_from_worker', {count: " +
                                       std::to_string(count) + "});");
  ASSERT_TRUE(emitted && emitted->ok) << (emitted ? emitted->error : "timeout");
  EXPECT_EQ(emitted->value, count);

  nlohmann::json expected = nlohmann::json::array();
  for (int n = 0; n < count; ++n) expected.push_back(n);
  for (auto& page : pages) {
    nlohmann::json seen;
    for (int i = 0; i < 100; ++i) {
      seen = web.run(page, "return window.seen;").value_or(ScriptResult{}).value;
      if (seen.size() >= static_cast<std::size_t>(count)) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(seen, expected) << "page " << page;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(web.run(pages[0], "return window.onlySecond;")->value, nlohmann::json::array());
  EXPECT_EQ(web.run(pages[1], "return window.onlySecond;")->value, (nlohmann::json{count}));
  EXPECT_TRUE(app->alive());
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
