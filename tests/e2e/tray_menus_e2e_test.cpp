// The tray, the application menus and the scratchpad of the real application under Xvfb +
// openbox, on a private D-Bus session with a stand-in tray host and a private audio server. The
// tray menu is read and clicked over D-Bus as a tray host does; the menu bar is read and chosen
// through the accessibility bus as a screen reader does; keys are real key presses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/stop_announcements.hpp"
#include "desktop/app_process.hpp"
#include "desktop/fake_tray_host.hpp"
#include "desktop/x11_close.hpp"
#include "sound/audio_server.hpp"
#include "sound/speech.hpp"
#include "web/test_web_app.hpp"
#include "web/web_app_suite.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBinary = QUILLORA_APP_BINARY;
const fs::path kArtifacts = fs::path(QUILLORA_BINARY_DIR) / "e2e-artifacts";
const fs::path kBaseModel = QUILLORA_BASE_TEST_MODEL;
const std::string kMenuBarTool = QUILLORA_MENU_BAR_TOOL;
constexpr const char* kIdentifier = "io.quillora.desktop";

std::string invoke(const std::string& cmd, const std::string& args = "{}") {
  return "return await window.__webviewShell.invoke('" + cmd + "', " + args + ");";
}

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A menu as rows "label" / "label (off)" / "---", top to bottom.
using Rows = std::vector<std::string>;

Rows tray_rows(FakeTrayHost& host) {
  Rows rows;
  for (auto& e : host.menu()) rows.push_back(e.separator ? "---" : e.label + (e.enabled ? "" : " (off)"));
  return rows;
}

// The main window's menu bar through the accessibility bus.
nlohmann::json menu_bar(pid_t pid) {
  auto text = run_command(kMenuBarTool + " " + std::to_string(pid) + " Quillora 2>/dev/null");
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json::array() : parsed;
}

Rows menu_rows(const nlohmann::json& bar, const std::string& title) {
  Rows rows;
  for (auto& menu : bar) {
    if (menu["title"] != title) continue;
    for (auto& item : menu["items"])
      rows.push_back(item["separator"] ? std::string("---")
                                       : item["label"].get<std::string>() + (item["enabled"] ? "" : " (off)"));
  }
  return rows;
}

bool choose(pid_t pid, const std::string& menu, const std::string& label) {
  return std::system((kMenuBarTool + " " + std::to_string(pid) + " Quillora --activate '" + menu + "' '" + label + "'")
                         .c_str()) == 0;
}

int tray_id(FakeTrayHost& host, const std::string& label) {
  for (auto& e : host.menu())
    if (e.label == label) return e.id;
  return -1;
}

// The status lines and start/stop items of both menus, side by side.
struct Columns {
  Rows tray;
  Rows notetaker;
};

Columns status_columns(FakeTrayHost& host, pid_t pid) {
  auto tray = tray_rows(host);
  auto notetaker = menu_rows(menu_bar(pid), "Notetaker");
  Columns c;
  if (tray.size() >= 3) c.tray = {tray[0], tray[2]};
  if (notetaker.size() >= 3) c.notetaker = {notetaker[0], notetaker[2]};
  return c;
}

// Keeps a picture of the screen for CI; a missing screenshot tool is no test failure.
void screenshot(const std::string& name) {
  fs::create_directories(kArtifacts);
  std::string shot = "import -window root '" + (kArtifacts / name).string() + "' 2>/dev/null";
  if (std::system(shot.c_str()) != 0) std::fprintf(stderr, "no screenshot %s\n", name.c_str());
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

class TrayMenusE2E : public WebAppSuite {
 protected:
  void SetUp() override {
    // Each test has its own data folder.
    data_home_ =
        fs::path(std::getenv("XDG_DATA_HOME")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(app_data() / "models");
    host_.emplace();
  }
  void TearDown() override {
    if (app_) {
      EXPECT_TRUE(app_->alive()) << "the application ended during the test";
    }
    app_.reset();
    host_.reset();
  }

  fs::path app_data() const { return data_home_ / kIdentifier; }

  // Starts the application (GDK_SCALE `scale` when given) and waits for main's page and the tray.
  std::string start_app(const std::string& scale = {}) {
    std::string saved = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    if (!scale.empty()) setenv("GDK_SCALE", scale.c_str(), 1);
    auto since = web_->report_count();
    // The accessibility bridge on, so the menu bar can be read as a screen reader reads it.
    app_ = std::make_unique<AppProcess>(kBinary, std::vector<std::string>{}, std::vector<std::string>{"NO_AT_BRIDGE"},
                                        (data_home_ / "quillora.stderr").string());
    unsetenv("GDK_SCALE");
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    auto load = web_->wait_load(app_origin() + "/", 30s, since);
    EXPECT_TRUE(load) << "main never loaded its page";
    EXPECT_TRUE(host_->wait_for_item(20s)) << "no tray item registered";
    if (!load) return {};
    std::string page = (*load)["page"];
    EXPECT_TRUE(run(page,
                    "window.statuses = [];"
                    "await window.__webviewShell.listen('capture:status', (e) => statuses.push(e.payload));"
                    "return null;")
                    .ok);
    return page;
  }
  ScriptResult run(const std::string& page, const std::string& body) {
    auto r = web_->run(page, body, 60s);
    EXPECT_TRUE(r) << "no answer from the page to: " << body;
    return r.value_or(ScriptResult{false, nullptr, "timeout"});
  }
  std::vector<std::string> statuses(const std::string& page) {
    std::vector<std::string> out;
    for (auto& s : run(page, "return statuses;").value) out.push_back(s["status"]);
    return out;
  }
  bool activate_main() {
    for (int i = 0; i < 100 && !window_mapped_by_title("Quillora"); ++i) std::this_thread::sleep_for(50ms);
    return std::system("xdotool search --onlyvisible --name '^Quillora$' windowactivate --sync >/dev/null") == 0;
  }

  fs::path data_home_;
  std::optional<FakeTrayHost> host_;
  std::unique_ptr<AppProcess> app_;
};

TEST_F(TrayMenusE2E, TrayAndMenuBarAfterStartUp) {
  auto page = start_app();
  auto& host = *host_;
  EXPECT_EQ(host.item_property("Id"), "main-tray");
  EXPECT_EQ(host.item_property("Title"), "Quillora");      // AppIndicator's stand-in for a tooltip
  EXPECT_EQ(host.item_property("IconName"), "main-tray");  // the default window icon, as a file
  const Rows tray = {"Status: Leerlauf (off)", "---", "Aufnahme starten",
                     "Scratchpad öffnen",      "---", "Quillora beenden"};
  EXPECT_EQ(tray_rows(host), tray);

  // The standard menus (no empty Help menu), then "Notetaker", then "Troubleshoot"; Ctrl stands
  // for CmdOrCtrl, and only the quit and Troubleshoot items carry a shortcut.
  auto bar = menu_bar(app_->pid());
  std::vector<std::string> titles;
  std::map<std::string, std::string> accelerators;
  for (auto& menu : bar) {
    titles.push_back(menu["title"]);
    if (menu["title"] == "Notetaker" || menu["title"] == "Troubleshoot")
      for (auto& item : menu["items"])
        if (!item["separator"]) accelerators[item["label"]] = item["accelerator"];
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Window", "Notetaker", "Troubleshoot"}));
  EXPECT_EQ(menu_rows(bar, "Notetaker"), tray);
  EXPECT_EQ(menu_rows(bar, "Troubleshoot"), (Rows{"Force Reload", "Log Out (Reset App)"}));
  EXPECT_EQ(accelerators, (std::map<std::string, std::string>{{"Status: Leerlauf", ""},
                                                              {"Aufnahme starten", ""},
                                                              {"Scratchpad öffnen", ""},
                                                              {"Quillora beenden", "<Primary>q"},
                                                              {"Force Reload", "<Primary>r"},
                                                              {"Log Out (Reset App)", "<Primary><Shift>l"}}));

  // Artifacts: the tray menu as the host reads it, and main with the "Notetaker" menu open.
  fs::create_directories(kArtifacts);
  std::ofstream text(kArtifacts / "tray-menu.txt");
  for (auto& row : tray_rows(host)) text << row << "\n";
  ASSERT_TRUE(activate_main());
  // F10 opens the first menu; Left wraps to the last ("Troubleshoot") and then "Notetaker".
  EXPECT_EQ(std::system("xdotool key --clearmodifiers F10 Left Left"), 0);
  std::this_thread::sleep_for(500ms);
  screenshot("quillora-notetaker-menu.png");
  EXPECT_EQ(std::system("xdotool key --clearmodifiers Escape Escape"), 0);

  // "Scratchpad öffnen" in the tray opens the scratchpad; in the menu bar it brings it back.
  auto since = web_->report_count();
  ASSERT_TRUE(host.click(tray_id(host, "Scratchpad öffnen")));
  ASSERT_TRUE(web_->wait_load(app_origin() + "/scratchpad", 30s, since)) << "no scratchpad page";
  EXPECT_TRUE(wait_until([] { return window_mapped_by_title("Quillora Scratchpad"); }, 10s));
  ASSERT_TRUE(request_close_by_title("Quillora Scratchpad"));
  EXPECT_TRUE(wait_until([] { return !window_mapped_by_title("Quillora Scratchpad"); }, 10s));
  ASSERT_TRUE(choose(app_->pid(), "Notetaker", "Scratchpad öffnen"));
  EXPECT_TRUE(wait_until([] { return window_mapped_by_title("Quillora Scratchpad"); }, 10s));
  EXPECT_FALSE(web_->wait_load(app_origin() + "/scratchpad", 1s, since + 1)) << "the page was loaded again";
  EXPECT_EQ(run(page, invoke("plugin:window|get_all_windows")).value, (nlohmann::json{"main", "scratchpad"}));

  // "Quillora beenden" ends the application.
  ASSERT_TRUE(host.click(tray_id(host, "Quillora beenden")));
  EXPECT_EQ(app_->wait(20s), std::optional<int>(0));
  app_.reset();
}

TEST_F(TrayMenusE2E, CtrlRReloadsAndCtrlShiftLResetsMain) {
  auto page = start_app();
  ASSERT_TRUE(run(page, "document.cookie = 'session=e2e; max-age=3600; path=/'; return document.cookie;").ok);
  ASSERT_TRUE(activate_main());

  auto since = web_->report_count();
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_EQ(std::system("xdotool key --clearmodifiers ctrl+r"), 0);
  auto reload = web_->wait_load(app_origin() + "/?_reload=", 20s, since);
  ASSERT_TRUE(reload) << "Ctrl+R loaded nothing";
  auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::smatch m;
  std::string href = (*reload)["href"];
  ASSERT_TRUE(std::regex_match(href, m, std::regex(".*/\\?_reload=([1-9][0-9]*)"))) << href;
  long long stamp = std::stoll(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ((*reload)["cookie"], "session=e2e");
  std::string reloaded = (*reload)["page"];

  // Ctrl+Shift+L clears the browsing data first: the login page arrives without the cookie.
  ASSERT_TRUE(activate_main());
  since = web_->report_count();
  EXPECT_EQ(std::system("xdotool key --clearmodifiers ctrl+shift+l"), 0);
  auto login = web_->wait_load(app_origin() + "/login", 20s, since);
  ASSERT_TRUE(login) << "Ctrl+Shift+L loaded nothing";
  EXPECT_EQ((*login)["href"], app_origin() + "/login");
  EXPECT_EQ((*login)["cookie"], "");
  EXPECT_EQ(run((*login)["page"], "return document.cookie;").value, "");
}

std::string describe(const Columns& c) {
  std::string out = "tray:";
  for (auto& r : c.tray) out += " [" + r + "]";
  out += " notetaker:";
  for (auto& r : c.notetaker) out += " [" + r + "]";
  return out;
}

// Every status of a capture, each shown by both menus in their own way, driven by real captures:
// a refused start (tray), a start (menu bar) held in "starting" until the model arrives, a stop
// (tray) with speech still to be transcribed, and the transcript's end.
TEST_F(TrayMenusE2E, StatusLinesAndToggleTextsFollowRealCaptures) {
  if (kBaseModel.empty() || !fs::exists(kBaseModel)) GTEST_SKIP() << "the real base speech model is unavailable";
  // The model file is a pipe: loading it waits until the test writes the model into it.
  fs::path model = app_data() / "models" / "ggml-large-v3-turbo-q5_0.bin";
  ASSERT_EQ(mkfifo(model.c_str(), 0600), 0);
  auto page = start_app();
  const pid_t pid = app_->pid();
  auto& host = *host_;
  Columns seen;
  auto shows = [&](const Columns& want) {
    return wait_until(
        [&] {
          seen = status_columns(host, pid);
          return seen.tray == want.tray && seen.notetaker == want.notetaker;
        },
        30s);
  };

  const Columns idle{{"Status: Leerlauf (off)", "Aufnahme starten"}, {"Status: Leerlauf (off)", "Aufnahme starten"}};
  EXPECT_TRUE(shows(idle)) << describe(seen);

  // Without the permissions the start is refused: the error status, no dialog.
  ASSERT_TRUE(host.click(tray_id(host, "Aufnahme starten")));
  const Columns error{{"Status: Fehler (off)", "Aufnahme starten"}, {"Status: Fehler (off)", "Aufnahme starten"}};
  EXPECT_TRUE(shows(error)) << describe(seen);
  auto refused = run(page, "return statuses[statuses.length - 1];").value;
  EXPECT_EQ(refused["error"], "Bitte zuerst Mikrofon- und Systemaudio-Zugriff im Scratchpad erlauben.");
  EXPECT_EQ(refused["channelId"], nullptr);
  // No command answered it: the reason stands once on standard error too (written once the
  // start has ended, right after the status).
  const std::string line = "[start_capture] Bitte zuerst Mikrofon- und Systemaudio-Zugriff im Scratchpad erlauben.\n";
  std::string err;
  wait_until(
      [&] { return (err = read_file((data_home_ / "quillora.stderr").string())).find(line) != std::string::npos; },
      10s);
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;

  std::ofstream(app_data() / "capture-permissions.json") << R"({"systemAudioGranted":true})";
  ASSERT_TRUE(choose(pid, "Notetaker", "Aufnahme starten"));
  const Columns starting{{"Status: Aufnahme startet (off)", "Aufnahme startet... (off)"},
                         {"Status: Aufnahme startet (off)", "Aufnahme startet... (off)"}};
  EXPECT_TRUE(shows(starting)) << describe(seen);

  std::thread feeder([&] {
    std::ifstream in(kBaseModel, std::ios::binary);
    std::ofstream out(model, std::ios::binary);
    out << in.rdbuf();
  });
  const Columns recording{{"Status: Aufnahme läuft (off)", "Aufnahme stoppen"},
                          {"Status: Aufnahme läuft (off)", "Aufnahme stoppen"}};
  EXPECT_TRUE(shows(recording)) << describe(seen);
  feeder.join();

  // A stop without speech: the transcript is finished at once.
  ASSERT_TRUE(host.click(tray_id(host, "Aufnahme stoppen")));
  EXPECT_TRUE(shows(idle)) << describe(seen);

  // Again with the model in place, stopped right after speaking: the last segments are still to
  // be transcribed, so the menus show the finalizing state before the idle one. (A machine fast
  // enough to finish them before the stop reads the state skips that state: the stop then
  // announces "idle" itself, and so do the menus.)
  fs::remove(model);
  fs::create_symlink(kBaseModel, model);
  const fs::path sentence = data_home_ / "speech.wav";
  auto made =
      meeting_capture::test::synthesize_speech("de", "Guten Morgen zusammen, wir besprechen heute den Plan.", sentence);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(host.click(tray_id(host, "Aufnahme starten")));
  EXPECT_TRUE(shows(recording)) << describe(seen);
  { meeting_capture::test::Playback speaking("micfeed", sentence); }
  const std::size_t before_stop = statuses(page).size();
  ASSERT_TRUE(host.click(tray_id(host, "Aufnahme stoppen")));
  const Columns finalizing{{"Status: Mitschrift wird abgeschlossen (off)", "Mitschrift wird abgeschlossen... (off)"},
                           {"Status: Mitschrift wird abgeschlossen (off)", "Aufnahme starten"}};
  bool menus_finalizing = false;
  EXPECT_TRUE(wait_until(
      [&] {
        seen = status_columns(host, pid);
        menus_finalizing = seen.tray == finalizing.tray && seen.notetaker == finalizing.notetaker;
        return menus_finalizing || statuses(page).back() == "idle";
      },
      300s));
  const auto of_stop = statuses(page);
  const bool announced_finalizing = std::find(of_stop.begin() + static_cast<std::ptrdiff_t>(before_stop), of_stop.end(),
                                              "finalizing") != of_stop.end();
  EXPECT_TRUE(menus_finalizing || !announced_finalizing) << "the page saw \"finalizing\", the menus did not";
  EXPECT_TRUE(wait_until([&] { return statuses(page).back() == "idle"; }, 300s));
  EXPECT_TRUE(shows(idle)) << describe(seen);
  auto segments = run(page, "return statuses[statuses.length - 1].segments.length;").value;
  EXPECT_GT(segments.get<int>(), 0) << "no transcript";

  // The stop without speech announces once the engine has stopped; its transcript may already be
  // finished by then, so that announcement reads "idle" as well.
  auto seen_statuses = app_lib::capture::test::fold_stop_announcements(statuses(page));
  EXPECT_EQ(seen_statuses, (std::vector<std::string>{"starting", "error", "starting", "recording", "finalizing", "idle",
                                                     "starting", "recording", "finalizing", "idle"}));
}

// A tray toggle and a page's start at the same moment: one capture.
TEST_F(TrayMenusE2E, TrayToggleAndPageStartTogetherGiveOneCapture) {
  if (kBaseModel.empty() || !fs::exists(kBaseModel)) GTEST_SKIP() << "the real base speech model is unavailable";
  fs::create_symlink(kBaseModel, app_data() / "models" / "ggml-large-v3-turbo-q5_0.bin");
  std::ofstream(app_data() / "capture-permissions.json") << R"({"systemAudioGranted":true})";
  auto page = start_app();
  auto& host = *host_;
  const int toggle = tray_id(host, "Aufnahme starten");
  web_->post(page,
             "window.pageStart = await window.__webviewShell.invoke('start_capture', {channelId: 'page'});"
             "return null;");
  ASSERT_TRUE(host.click(toggle));
  ASSERT_TRUE(wait_until([&] { return tray_rows(host).at(0) == "Status: Aufnahme läuft (off)"; }, 60s));
  std::this_thread::sleep_for(1s);
  auto seen = statuses(page);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "starting"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "recording"), 1);
  auto stopped = run(page, invoke("stop_capture"));
  EXPECT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(run(page, invoke("stop_capture")).error, "capture not running");
  EXPECT_TRUE(wait_until([&] { return tray_rows(host).at(0) == "Status: Leerlauf (off)"; }, 60s));
}

class ScratchpadE2E : public TrayMenusE2E, public ::testing::WithParamInterface<int> {};

TEST_P(ScratchpadE2E, OpensAtTheTopRightOfThePrimaryMonitor) {
  const int scale = GetParam();
  auto page = start_app(std::to_string(scale));
  auto since = web_->report_count();
  auto opened = run(page, invoke("open_scratchpad_top_right"));
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.value, nullptr);
  auto load = web_->wait_load(app_origin() + "/scratchpad", 30s, since);
  ASSERT_TRUE(load) << "no scratchpad page";
  std::string pad = (*load)["page"];

  auto q = [&](const std::string& cmd) { return run(pad, invoke("plugin:window|" + cmd)).value; };
  EXPECT_EQ(q("title"), "Quillora Scratchpad");
  EXPECT_EQ(q("inner_size"), (nlohmann::json{{"width", 420 * scale}, {"height", 560 * scale}}));
  EXPECT_EQ(q("is_always_on_top"), true);
  EXPECT_EQ(q("is_resizable"), true);
  EXPECT_NE(run_command("xprop -name 'Quillora Scratchpad' _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"),
            std::string::npos);

  auto monitor = q("primary_monitor");
  ASSERT_TRUE(monitor.is_object()) << monitor;
  const int margin = 16 * scale;
  auto expected_place = [&] {
    auto outer = q("outer_size");
    int x =
        monitor["position"]["x"].get<int>() + monitor["size"]["width"].get<int>() - outer["width"].get<int>() - margin;
    return nlohmann::json{{"x", x}, {"y", monitor["position"]["y"].get<int>() + margin}};
  };
  auto placed = q("outer_position");
  EXPECT_EQ(placed, expected_place());
  auto size = q("outer_size");
  if (scale == 1) screenshot("quillora-scratchpad-top-right.png");

  // Twice in a row: the same place.
  ASSERT_TRUE(run(page, invoke("open_scratchpad_top_right")).ok);
  EXPECT_EQ(q("outer_position"), placed);

  // Closed and opened again: the same window, place and size, its page not reloaded.
  ASSERT_TRUE(request_close_by_title("Quillora Scratchpad"));
  EXPECT_TRUE(wait_until([&] { return q("is_visible") == false; }, 10s));
  since = web_->report_count();
  ASSERT_TRUE(run(page, invoke("open_scratchpad")).ok);
  EXPECT_TRUE(wait_until([] { return window_mapped_by_title("Quillora Scratchpad"); }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(q("outer_position"), placed);
  EXPECT_EQ(q("outer_size"), size);
  EXPECT_FALSE(web_->wait_load(app_origin() + "/scratchpad", 1s, since));
  ASSERT_TRUE(request_close_by_title("Quillora Scratchpad"));
  EXPECT_TRUE(wait_until([&] { return q("is_visible") == false; }, 10s));
  // The first call after a close places it exactly, frame and all.
  ASSERT_TRUE(run(page, invoke("open_scratchpad_top_right")).ok);
  auto again = q("outer_position");
  EXPECT_LE(std::abs(again["x"].get<int>() - placed["x"].get<int>()), 2) << again;
  EXPECT_EQ(again["y"], placed["y"]);
  EXPECT_EQ(again, placed);
  EXPECT_EQ(q("outer_size"), size);

  // The page left /scratchpad: a reopen loads it again. Only the path counts.
  since = web_->report_count();
  web_->post(pad, "location.href = '/login'; return null;");
  auto login = web_->wait_load(app_origin() + "/login", 20s, since);
  ASSERT_TRUE(login);
  since = web_->report_count();
  ASSERT_TRUE(run(page, invoke("open_scratchpad")).ok);
  auto back = web_->wait_load(app_origin() + "/scratchpad", 20s, since);
  ASSERT_TRUE(back) << "the scratchpad page was not loaded again";
  pad = (*back)["page"];
  since = web_->report_count();
  run(pad, "history.replaceState(null, '', '/scratchpad?from=page#notes'); return null;");
  ASSERT_TRUE(run(page, invoke("open_scratchpad")).ok);
  EXPECT_FALSE(web_->wait_load(app_origin() + "/scratchpad", 1s, since));

  // The window manager keeps it at least 320 x 400 logical pixels, and lets it be exactly that
  // small: the menu bar does not widen the minimum.
  ASSERT_EQ(std::system("xdotool search --name '^Quillora Scratchpad$' windowsize 100 100"), 0);
  const nlohmann::json smallest = {{"width", 320 * scale}, {"height", 400 * scale}};
  wait_until([&] { return q("inner_size") == smallest; }, 10s);
  auto inner = q("inner_size");
  EXPECT_GE(inner["width"].get<int>(), 320 * scale) << inner;
  EXPECT_GE(inner["height"].get<int>(), 400 * scale) << inner;
  EXPECT_EQ(inner, smallest);
  EXPECT_NE(run_command("xprop -name 'Quillora Scratchpad' WM_NORMAL_HINTS")
                .find("minimum size: " + std::to_string(320 * scale) + " by " + std::to_string(400 * scale)),
            std::string::npos)
      << run_command("xprop -name 'Quillora Scratchpad' WM_NORMAL_HINTS");
}

INSTANTIATE_TEST_SUITE_P(GdkScale, ScratchpadE2E, ::testing::Values(1, 2),
                         [](const auto& p) { return "Scale" + std::to_string(p.param); });

}  // namespace
}  // namespace e2e
