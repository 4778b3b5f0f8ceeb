// The real application binary under Xvfb + openbox: its pages come from the test web application
// over HTTPS on 127.0.0.1 and drive the command bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/app_process.hpp"
#include "desktop/x11_close.hpp"
#include "web/test_web_app.hpp"
#include "web/web_app_suite.hpp"
#include "webview_shell/url.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = QUILLORA_APP_BINARY;
const fs::path kArtifacts = fs::path(QUILLORA_BINARY_DIR) / "e2e-artifacts";

std::string xdg(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A stand-in for the desktop's browser: it writes every address it is asked to open to a file.
fs::path install_fake_default_handler() {
  fs::path data = xdg("XDG_DATA_HOME"), config = xdg("XDG_CONFIG_HOME");
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  fs::path log = data / "opened.txt";
  fs::path script = data / "fake-open.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data / "applications" / "fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script.string() << " %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/javascript;x-scheme-handler/file;\n";
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                          << "x-scheme-handler/http=fake-browser.desktop\n"
                                          << "x-scheme-handler/https=fake-browser.desktop\n"
                                          << "x-scheme-handler/javascript=fake-browser.desktop\n"
                                          << "x-scheme-handler/file=fake-browser.desktop\n";
  return log;
}

// A picture of the whole display kept for CI, when a screenshot tool (ImageMagick's `import`) is
// there. Only an artifact: without the tool, or when it fails, the test goes on.
void keep_screenshot(const std::string& name) {
  if (std::system("command -v import >/dev/null 2>&1") != 0) {
    std::cerr << "no screenshot: `import` is not installed\n";
    return;
  }
  fs::create_directories(kArtifacts);
  std::this_thread::sleep_for(500ms);  // let the page paint
  std::string shot = "import -window root '" + (kArtifacts / name).string() + "'";
  if (std::system(shot.c_str()) != 0) std::cerr << "no screenshot: `import` failed\n";
}

class AppE2E : public WebAppSuite {
 protected:
  static void SetUpTestSuite() {
    WebAppSuite::SetUpTestSuite();
    opened_log_ = install_fake_default_handler();
  }

  // Starts the application and waits for its main page; answers the page's id.
  std::string start_app(const std::vector<std::string>& args = {}) {
    auto since = web_->report_count();
    app_ = std::make_unique<AppProcess>(kBinary, args);
    auto load = web_->wait_load(app_origin() + "/", 30s, since);
    EXPECT_TRUE(load) << "main never loaded its page";
    return load ? (*load)["page"].get<std::string>() : std::string();
  }

  ScriptResult run(const std::string& page, const std::string& body) {
    auto r = web_->run(page, body);
    EXPECT_TRUE(r) << "no answer from the page to: " << body;
    return r.value_or(ScriptResult{false, nullptr, "timeout"});
  }

  // A further launch of the application, handing over `args`; it ends once it has done so.
  void launch_again(const std::vector<std::string>& args) {
    AppProcess second(kBinary, args);
    EXPECT_EQ(second.wait(20s), std::optional<int>(0));
  }

  void TearDown() override {
    if (app_) {
      EXPECT_TRUE(app_->alive()) << "the application ended during the test";
    }
    app_.reset();
  }

  static inline fs::path opened_log_;
  std::unique_ptr<AppProcess> app_;
};

std::string invoke(const std::string& cmd, const std::string& args = "{}") {
  return "return await window.__webviewShell.invoke('" + cmd + "', " + args + ");";
}

TEST_F(AppE2E, GrantedCommandsAreAnsweredInMain) {
  auto page = start_app();
  EXPECT_EQ(run(page, "return typeof window.__webviewShell;").value, "object");
  auto version = run(page, invoke("plugin:app|version"));
  ASSERT_TRUE(version.ok) << version.error;
  EXPECT_EQ(version.value, "0.1.0");
  auto trusted = run(page, invoke("check_accessibility_permission"));
  ASSERT_TRUE(trusted.ok) << trusted.error;
  EXPECT_EQ(trusted.value, true);  // the X display answers
  auto requested = run(page, invoke("request_accessibility_permission"));
  ASSERT_TRUE(requested.ok) << requested.error;
  EXPECT_EQ(requested.value, true);
  auto mic = run(page, invoke("check_microphone_permission"));
  ASSERT_TRUE(mic.ok) << mic.error;
  EXPECT_TRUE(mic.value == "not_determined" || mic.value == "authorized" || mic.value == "denied") << mic.value;
  auto label = run(page, invoke("plugin:window|title"));
  EXPECT_EQ(label.value, "Quillora");
  auto size = run(page, invoke("plugin:window|inner_size"));
  EXPECT_EQ(size.value, (nlohmann::json{{"width", 1280}, {"height", 800}}));

  keep_screenshot("quillora-main.png");
}

TEST_F(AppE2E, PageOfAnotherOriginInMainIsRefused) {
  auto page = start_app();
  auto since = web_->report_count();
  web_->post(page, "location.href = '" + foreign_origin() + "/elsewhere'; return null;");
  auto load = web_->wait_load(foreign_origin() + "/", 20s, since);
  ASSERT_TRUE(load);
  std::string foreign = (*load)["page"];
  EXPECT_EQ((*load)["shell"], "object");  // the interface is there; the access test refuses
  for (std::string cmd : {"check_accessibility_permission", "plugin:app|version", "plugin:event|listen"}) {
    auto r = run(foreign, invoke(cmd, "{event: 'x', handler: 1}"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Command " + cmd + " not allowed by ACL");
  }
}

// The page moves itself through generated addresses of its own origin (odd paths, queries and
// fragments: percent signs, backslashes, non-ASCII, very long) and calls a granted command at
// each. WebKit is the reference: whatever address it shows for a page of the origin, the bridge
// must admit.
const char* kAddressWalk = R"JS(
let seed = 20261217;
const next = (n) => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed >>> 8) % n; };
const pieces = ['a', 'Z9', '-', '_', '~', '.', '..', '/', '//', '\\', '%', '%%', '%zz', '%4', '%41', '%2e',
  '%2F', '%5C', '%00', '?', '#', '&', '=', '@', ':', ';', '+', ',', '!', '$', "'", '(', ')', '*', ' ',
  '"', '<', '>', '`', '{', '}', '|', '^', '[', ']', '\t', '\n', 'é', 'ü', 'ß', '€', '中文', '😀',
  '\u00ad', '\u200b', '\ufeff', '\u0301', 'x'.repeat(300)];
const starts = ['/', '?', '#', '/deep/path/', '/a?b=', '/a#', '?q=', '#f=', '', './', '../',
  location.origin + '/', location.origin.toUpperCase() + '/'];
const addresses = ['/?q=a\\b', '/#a\\b', '/?p=50%', '/?q=%zz', '/#100%', '/x%zz',
  '/' + 'y'.repeat(20000), '?' + '%'.repeat(5000), '#' + '\\'.repeat(5000)];
while (addresses.length < COUNT) {
  let a = starts[next(starts.length)];
  for (let i = 1 + next(12); i > 0; --i) a += pieces[next(pieces.length)];
  addresses.push(a);
}
const answered = (p) => Promise.race([p.then(() => 'ok', (e) => String(e && e.message !== undefined ? e.message : e)),
  new Promise((res) => setTimeout(() => res('no answer'), 10000))]);
// WebKit allows 100 history changes per 10 s: keep below that.
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
let windowStart = performance.now(), changes = 0;
const out = [];
for (const address of addresses) {
  if (++changes > 90) {
    await sleep(Math.max(0, windowStart + 10500 - performance.now()));
    windowStart = performance.now();
    changes = 1;
  }
  let moved = true;
  try { history.replaceState(null, '', address); } catch (e) { moved = String(e && e.message); }
  const result = await answered(window.__webviewShell.invoke('plugin:app|version', {}));
  out.push({address, moved, href: location.href, origin: location.origin, result});
}
await sleep(Math.max(0, windowStart + 10500 - performance.now()));
history.replaceState(null, '', '/');
return out;
)JS";

TEST_F(AppE2E, EveryAddressOfTheOriginThatWebKitShowsIsAdmitted) {
  constexpr int kCount = 300;
  auto page = start_app();
  std::string walk = kAddressWalk;
  walk.replace(walk.find("COUNT"), 5, std::to_string(kCount));
  auto r = web_->run(page, walk, 180s);
  ASSERT_TRUE(r && r->ok) << (r ? r->error : "no answer from the page");
  ASSERT_EQ(r->value.size(), static_cast<std::size_t>(kCount));
  int moved = 0;
  for (const auto& step : r->value) {
    const std::string href = step["href"];
    SCOPED_TRACE("address " + step["address"].dump() + " shown as " + href.substr(0, 300));
    // Only addresses that would leave the origin may be refused by WebKit.
    if (step["moved"] == true) ++moved;
    else EXPECT_TRUE(step["moved"].get<std::string>().starts_with("Blocked attempt")) << step["moved"];
    EXPECT_EQ(step["origin"], app_origin());
    EXPECT_EQ(step["result"], "ok");
    // Our own reading of WebKit's serialisation: the same scheme, host and port.
    const auto url = webview_shell::parse_url(href);
    if (!url) {
      ADD_FAILURE() << url.error();
      continue;
    }
    EXPECT_EQ(url->scheme + "://" + url->host + ":" + std::to_string(url->port.value_or(0)), app_origin());
  }
  // Most addresses stay on the origin; WebKit refuses the few that would leave it ("//x").
  EXPECT_GT(moved, kCount * 9 / 10);
  std::printf("addresses: %d generated, %d of them shown by WebKit\n", kCount, moved);
}

TEST_F(AppE2E, FrameOfAnotherOriginCannotReachTheBridge) {
  auto page = start_app();
  auto since = web_->report_count();
  run(page, "const f = document.createElement('iframe'); f.src = '" + foreign_origin() +
                "/frame.html'; document.body.appendChild(f); return null;");
  auto frame = web_->wait_report([](const nlohmann::json& r) { return r.value("type", "") == "frame"; }, 20s, since);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["shell"], "undefined");
  EXPECT_EQ((*frame)["handler"], false);
  EXPECT_EQ((*frame)["parentShell"], "blocked");
  EXPECT_EQ((*frame)["replied"], false);
}

TEST_F(AppE2E, BridgeAnswersItsOwnErrors) {
  auto page = start_app();
  struct Case {
    std::string cmd, args, error_prefix;
  };
  const std::vector<Case> cases = {
      // A page argument of the wrong type: the bridge's argument error, before the handler runs.
      {"start_capture", "{channelId: 5}", "invalid args `channelId` for command `start_capture`"},
      // Not granted at all, or differing from a granted name only in case or by a blank.
      {"get_huddle_state", "{}", "Command get_huddle_state not allowed by ACL"},
      {"Check_accessibility_permission", "{}", "Command Check_accessibility_permission not allowed by ACL"},
      {"check_accessibility_permission ", "{}", "Command check_accessibility_permission  not allowed by ACL"},
      {"plugin:window|create", "{}", "Command plugin:window|create not allowed by ACL"},
      {"plugin:log|log", "{}", "Command plugin:log|log not allowed by ACL"},
      // A name with a NUL in it: the whole name, the NUL escaped (the part before it is granted).
      {"get_capture_state\\0x", "{}", "Command get_capture_state\\u0000x not allowed by ACL"},
      // Arguments that cannot be read.
      {"plugin:event|listen", "{handler: 1}", "invalid args `event` for command `plugin:event|listen`"},
      {"plugin:path|basename", "{path: 5}", "invalid args `path` for command `plugin:path|basename`"},
      {"plugin:shell|open", "{path: 'file:///etc/passwd'}", "refused to open file:///etc/passwd"},
      // Resource modules the pages may not drive here.
      {"plugin:menu|new", "{}", "plugin:menu|new is not supported"},
  };
  for (const auto& c : cases) {
    auto r = run(page, invoke(c.cmd, c.args));
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_TRUE(r.error.starts_with(c.error_prefix)) << c.cmd << " answered: " << r.error;
  }
}

TEST_F(AppE2E, ClosingMainHidesItAndALaunchWithNothingVisibleBringsItBack) {
  auto page = start_app();
  ASSERT_TRUE(request_close_by_title("Quillora"));
  auto hidden = run(page, invoke("plugin:window|is_visible"));
  for (int i = 0; i < 50 && hidden.value != false; ++i) {
    std::this_thread::sleep_for(100ms);
    hidden = run(page, invoke("plugin:window|is_visible"));
  }
  EXPECT_EQ(hidden.value, false);
  EXPECT_TRUE(app_->alive());

  auto since = web_->report_count();
  launch_again({});
  auto reload = web_->wait_load(app_origin() + "/", 20s, since);
  ASSERT_TRUE(reload) << "main was not reloaded";
  std::string again = (*reload)["page"];
  EXPECT_NE(again, page);
  EXPECT_EQ(run(again, invoke("plugin:window|is_visible")).value, true);
  EXPECT_TRUE(window_mapped_by_title("Quillora"));
  bool focused = false;
  for (int i = 0; i < 50 && !focused; ++i) {
    focused = run(again, invoke("plugin:window|is_focused")).value == true;
    if (!focused) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(focused);

  // With main visible a further launch changes nothing: no reload.
  since = web_->report_count();
  launch_again({});
  EXPECT_FALSE(web_->wait_load(app_origin() + "/", 2s, since));
}

// A minimized main window is out of sight: a further launch restores, focuses and reloads it.
TEST_F(AppE2E, MinimizedMainIsRestoredByALaunch) {
  auto page = start_app();
  for (int i = 0; i < 100 && !window_mapped_by_title("Quillora"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(std::system("xdotool search --onlyvisible --name '^Quillora$' windowminimize --sync"), 0);
  for (int i = 0; i < 100 && window_mapped_by_title("Quillora"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(window_mapped_by_title("Quillora")) << "the window manager did not minimize main";

  auto since = web_->report_count();
  launch_again({});
  auto reload = web_->wait_load(app_origin() + "/", 20s, since);
  ASSERT_TRUE(reload) << "main was not reloaded";
  std::string again = (*reload)["page"];
  for (int i = 0; i < 100 && !window_mapped_by_title("Quillora"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(window_mapped_by_title("Quillora")) << "main is still minimized";
  bool focused = false;
  for (int i = 0; i < 50 && !focused; ++i) {
    focused = run(again, invoke("plugin:window|is_focused")).value == true;
    if (!focused) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(focused);
}

TEST_F(AppE2E, DeepLinkOfASecondLaunchIsTheCurrentLink) {
  auto page = start_app();
  EXPECT_EQ(run(page, invoke("plugin:deep-link|get_current")).value, nullptr);
  launch_again({"quillora://open/meeting?id=7"});
  auto current = run(page, invoke("plugin:deep-link|get_current"));
  ASSERT_TRUE(current.ok) << current.error;
  EXPECT_EQ(current.value, (nlohmann::json{"quillora://open/meeting?id=7"}));
}

TEST_F(AppE2E, DeepLinkOfTheFirstLaunchIsTheCurrentLink) {
  auto page = start_app({"quillora://first?x=1"});
  auto current = run(page, invoke("plugin:deep-link|get_current"));
  ASSERT_TRUE(current.ok) << current.error;
  EXPECT_EQ(current.value, (nlohmann::json{"quillora://first?x=1"}));
  // A link of another scheme is no deep link of this application.
  launch_again({"https://example.invalid/not-ours"});
  EXPECT_EQ(run(page, invoke("plugin:deep-link|get_current")).value, (nlohmann::json{"quillora://first?x=1"}));
  // Schemes are case-insensitive: this one is ours.
  launch_again({"QUILLORA:open?y=2"});
  EXPECT_EQ(run(page, invoke("plugin:deep-link|get_current")).value, (nlohmann::json{"QUILLORA:open?y=2"}));
}

TEST_F(AppE2E, ALaunchWithALinkThatIsNotUtf8IsRefused) {
  auto page = start_app();
  const fs::path errors = fs::path(xdg("XDG_DATA_HOME")) / "second-launch-errors.txt";
  {
    AppProcess second(kBinary, {"quillora://open/\xff\xfe?id=7"}, {}, errors.string());
    const auto status = second.wait(20s);
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_NE(*status, 0);
  }
  const std::string said = read_file(errors.string());
  EXPECT_NE(said.find("quillora://open/\\xFF\\xFE?id=7"), std::string::npos) << said;
  EXPECT_NE(said.find("not valid UTF-8"), std::string::npos) << said;
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
  EXPECT_EQ(run(page, invoke("plugin:deep-link|get_current")).value, nullptr);
  // The running application is unharmed: the next link arrives.
  launch_again({"quillora://open/after"});
  EXPECT_EQ(run(page, invoke("plugin:deep-link|get_current")).value, (nlohmann::json{"quillora://open/after"}));
}

// The web application's login (cookies, local storage) lives in the data and cache folders, and
// the model and the permission file beside it: no other local user may enter them.
TEST_F(AppE2E, DataAndCacheFoldersAreTheUsersAlone) {
  struct Folders {
    const char* name;
    mode_t found;  // 0: absent at the start
  };
  const std::vector<Folders> rows = {{"fresh", 0}, {"found open to all", 0755}, {"found writable by all", 0777}};
  const std::string data_home = xdg("XDG_DATA_HOME"), cache_home = xdg("XDG_CACHE_HOME");
  struct RestoreHomes {
    std::string data, cache;
    ~RestoreHomes() {
      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
  } restore{data_home, cache_home};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path home = fs::path(data_home) / "folders" / row.name;
    const fs::path data = home / "data" / "io.quillora.desktop", cache = home / "cache" / "io.quillora.desktop";
    fs::create_directories(home);
    if (row.found != 0) {
      for (const auto& folder : {data, cache}) {
        fs::create_directories(folder / "webview");
        ASSERT_EQ(::chmod(folder.c_str(), row.found), 0);
      }
    }
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    auto page = start_app();
    ASSERT_FALSE(page.empty());
    ASSERT_TRUE(run(page, "localStorage.setItem('login', 'secret'); return null;").ok);
    for (const auto& folder : {data, cache}) {
      struct stat info {};
      ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
      EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    app_.reset();
  }
}

TEST_F(AppE2E, BlankWebLinksGoToTheDefaultHandlerAndNothingElseDoes) {
  fs::remove(opened_log_);
  auto page = start_app();
  auto since = web_->report_count();
  run(page,
      "document.getElementById('js-link').click();"
      "window.open('file:///etc/passwd', '_blank');"
      "document.getElementById('web-link').click();"
      "document.getElementById('plain-link').click();"
      "document.getElementById('open-button').focus();"
      "return null;");
  // A real key press, so the page's window.open counts as the user's and reaches the web view's
  // new-window decision.
  EXPECT_EQ(std::system("xdotool key --clearmodifiers Return"), 0);
  // Each address is written by its own handler process, so they may arrive in either order.
  const std::string expected = app_origin() + "/external-target?from=link\n" + app_origin() + "/from-window-open\n";
  const auto sorted_lines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  std::string opened;
  for (int i = 0; i < 300 && opened.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(100ms);
    opened = read_file(opened_log_.string());
  }
  std::this_thread::sleep_for(500ms);
  opened = read_file(opened_log_.string());
  EXPECT_EQ(sorted_lines(opened), sorted_lines(expected)) << opened;
  // Nothing navigated the page itself, and no second window or page appeared.
  EXPECT_EQ(run(page, "return document.title;").value, "Quillora test page");
  EXPECT_EQ(run(page, invoke("plugin:window|get_all_windows")).value, (nlohmann::json{"main"}));
  EXPECT_FALSE(web_->wait_load("", 500ms, since));
}

// The display the help offers to choose: with no DISPLAY at all, --display names it.
TEST_F(AppE2E, DisplayOptionOpensTheNamedDisplay) {
  const std::string display = xdg("DISPLAY");
  ASSERT_FALSE(display.empty());
  unsetenv("DISPLAY");
  auto page = start_app({"--display=" + display});
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(run(page, "return typeof window.__webviewShell;").value, "object");
}

TEST(AppStartup, FailingApplicationBuildExitsWith101AndANotice) {
  fs::create_directories(kArtifacts);
  std::string err = (kArtifacts / "no-display.stderr").string();
  AppProcess app(kBinary, {}, {"DISPLAY", "WAYLAND_DISPLAY"}, err);
  EXPECT_EQ(app.wait(30s), std::optional<int>(101));
  EXPECT_NE(read_file(err).find("error while building the application"), std::string::npos) << read_file(err);
}

}  // namespace
}  // namespace e2e
