// The application as a user gets it: installed into a prefix, found by the desktop through its
// desktop entry, started by a quillora: link, and handed a second link while it runs. The
// desktop's own handler look-up and launcher (GIO's `gio`) do the finding and starting.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "desktop/app_process.hpp"
#include "web/test_web_app.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs a command to its end; answers its exit status and standard output.
std::pair<std::optional<int>, std::string> run_command(const std::string& binary, const std::vector<std::string>& args,
                                                       const fs::path& output) {
  AppProcess process(binary, args, {}, {}, output.string());
  auto status = process.wait(120s);
  return {status, read_file(output.string())};
}

class InstalledE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Links started through the desktop are not our children; adopt them so they can be ended.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    root_ = fs::path(env("XDG_RUNTIME_DIR")) / "installed";
    prefix_ = root_ / "prefix";
    fs::create_directories(root_ / "data-home");
    auto [status, out] = run_command(QUILLORA_CMAKE_COMMAND,
                                     {"--install", QUILLORA_BINARY_DIR, "--prefix", prefix_.string()},
                                     root_ / "install.log");
    ASSERT_EQ(status, std::optional<int>(0)) << out;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_))
      if (!entry.is_directory()) installed_.insert(fs::relative(entry.path(), prefix_).string());
    // What the package does after installing: the desktop's index of link handlers is refreshed.
    auto refresh = run_command("/usr/bin/update-desktop-database", {(prefix_ / "share" / "applications").string()},
                               root_ / "refresh.log");
    ASSERT_EQ(refresh.first, std::optional<int>(0)) << refresh.second;
    setenv("XDG_DATA_DIRS", ((prefix_ / "share").string() + ":/usr/local/share:/usr/share").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data-home").c_str(), 1);
    setenv("PATH", ((prefix_ / "bin").string() + ":" + env("PATH")).c_str(), 1);
    web_ = new TestWebApp();
    std::string error;
    ASSERT_TRUE(web_->start(&error)) << error;
  }
  static void TearDownTestSuite() {
    end_installed_processes();
    delete web_;
    web_ = nullptr;
  }

  // The running processes of the installed binary; reaps adopted ones that have ended.
  static std::vector<pid_t> installed_processes() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<pid_t> found;
    const fs::path binary = prefix_ / "bin" / "quillora";
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (fs::read_symlink(entry.path() / "exe", ec) == binary) found.push_back(std::stoi(name));
    }
    return found;
  }
  static void end_installed_processes() {
    for (pid_t pid : installed_processes()) kill(pid, SIGTERM);
    for (int i = 0; i < 100 && !installed_processes().empty(); ++i) std::this_thread::sleep_for(50ms);
    for (pid_t pid : installed_processes()) kill(pid, SIGKILL);
  }

  static std::optional<int> gio_open(const std::string& link) {
    return run_command("/usr/bin/gio", {"open", link}, root_ / "gio-open.log").first;
  }

  static inline fs::path root_, prefix_;
  static inline std::set<std::string> installed_;  // files, relative to the prefix
  static inline TestWebApp* web_ = nullptr;
};

std::string invoke(const std::string& cmd) { return "return await window.__webviewShell.invoke('" + cmd + "', {});"; }

TEST_F(InstalledE2E, InstallPutsTheBinaryTheDesktopEntryTheIconsAndTheDocsAndNothingElse) {
  EXPECT_EQ(installed_,
            (std::set<std::string>{
                "bin/quillora", "share/applications/quillora.desktop", "share/icons/hicolor/32x32/apps/quillora.png",
                "share/icons/hicolor/128x128/apps/quillora.png", "share/icons/hicolor/256x256/apps/quillora.png",
                "share/man/man1/quillora.1.gz", "share/doc/quillora/copyright", "share/doc/quillora/changelog.gz"}));
  EXPECT_EQ(fs::status(prefix_ / "bin" / "quillora").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(InstalledE2E, TheDesktopNamesTheInstalledEntryAsTheHandlerOfQuilloraLinks) {
  auto [status, out] = run_command("/usr/bin/gio", {"mime", "x-scheme-handler/quillora"}, root_ / "gio-mime.log");
  ASSERT_EQ(status, std::optional<int>(0)) << out;
  const auto first_line = out.substr(0, out.find('\n'));
  EXPECT_NE(first_line.find("Default application"), std::string::npos) << out;
  EXPECT_NE(first_line.find("quillora.desktop"), std::string::npos) << out;
}

TEST_F(InstalledE2E, LinksOpenedThroughTheDesktopReachTheInstalledApplication) {
  auto since = web_->report_count();
  ASSERT_EQ(gio_open("quillora://installed/first?x=1"), std::optional<int>(0));
  auto load = web_->wait_load(app_origin() + "/", 30s, since);
  ASSERT_TRUE(load) << "the installed application never loaded its page";
  const auto page = (*load)["page"].get<std::string>();
  EXPECT_EQ(installed_processes().size(), 1u);

  auto current = web_->run(page, invoke("plugin:deep-link|get_current"));
  ASSERT_TRUE(current && current->ok) << (current ? current->error : "no answer");
  EXPECT_EQ(current->value, (nlohmann::json{"quillora://installed/first?x=1"}));

  // A second link goes to the running instance; the launch it caused ends.
  ASSERT_EQ(gio_open("quillora://installed/second"), std::optional<int>(0));
  nlohmann::json seen;
  for (int i = 0; i < 100; ++i) {
    auto r = web_->run(page, invoke("plugin:deep-link|get_current"));
    ASSERT_TRUE(r && r->ok) << (r ? r->error : "no answer");
    seen = r->value;
    if (seen == nlohmann::json{"quillora://installed/second"}) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(seen, (nlohmann::json{"quillora://installed/second"}));
  std::size_t running = 0;
  for (int i = 0; i < 100; ++i) {
    running = installed_processes().size();
    if (running == 1) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(running, 1u);
}

}  // namespace
}  // namespace e2e
