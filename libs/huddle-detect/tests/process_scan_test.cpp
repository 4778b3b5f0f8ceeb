/*
 * Tests the stat parser on made-up lines and the process search on a fake proc tree in the
 * temporary directory. stat_line supplies the text for both, so the fixture's files have the
 * layout the parser expects. Each search test adds processes and then checks which pid is chosen.
 */
#include "process_scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using huddle_detect::find_main_process;
using huddle_detect::parse_proc_stat;

// A stat line with the given fields; start time is field 22.
std::string stat_line(int pid, const std::string& comm, char state, int ppid, unsigned long long start) {
  std::string line = std::to_string(pid) + " (" + comm + ") " + state + " " + std::to_string(ppid);
  // Fills the 17 fields between the parent pid (field 4) and the start time (field 22).
  for (int field = 5; field <= 21; ++field) line += " 0";
  // The values after the start time are there to show that the parser stops at field 22 and
  // ignores the rest.
  line += " " + std::to_string(start) + " 1000 200 18446744073709551615\n";
  return line;
}

// The name runs from the first '(' to the last ')'. For "a) (b" the line begins "4242 (a) (b) S",
// and stopping at the first ')' would yield just "a". An empty name is accepted too.
TEST(ProcStat, ParsesNamesWithBlanksAndParentheses) {
  struct Case {
    std::string comm;
  } cases[] = {{"slack"}, {"Web Content"}, {"a) (b"}, {"))"}, {""}};
  for (const auto& c : cases) {
    auto st = parse_proc_stat(stat_line(4242, c.comm, 'S', 17, 123456));
    ASSERT_TRUE(st) << c.comm;
    EXPECT_EQ(st->pid, 4242);
    EXPECT_EQ(st->comm, c.comm);
    EXPECT_EQ(st->state, 'S');
    EXPECT_EQ(st->ppid, 17);
    EXPECT_EQ(st->start_time, 123456u);
  }
}

// The first two texts have no parentheses, the third has too few fields, and the last has a pid
// that is not a number.
TEST(ProcStat, RejectsBrokenText) {
  for (const char* text :
       {"", "12 slack S 1", "12 (slack) S 1 2 3", "x (slack) S 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 5"})
    EXPECT_FALSE(parse_proc_stat(text)) << text;
}

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own pid in the path keeps test programs running at the same time out of each
    // other's tree.
    root_ = fs::temp_directory_path() / ("huddle-proc-" + std::to_string(getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void add(int pid, const std::string& comm, int ppid, unsigned long long start, char state = 'S') {
    fs::create_directories(root_ / std::to_string(pid));
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before find() reads it.
    std::ofstream(root_ / std::to_string(pid) / "stat") << stat_line(pid, comm, state, ppid, start);
    std::ofstream(root_ / std::to_string(pid) / "comm") << comm << "\n";
  }
  std::optional<std::int32_t> find() { return find_main_process("slack", root_.c_str()); }
  fs::path root_;
};

// The name must match in full and in case. A proc root that cannot be opened gives no result
// either.
TEST_F(FakeProc, NoneRunning) {
  add(1, "systemd", 0, 1);
  add(50, "slacker", 1, 5);
  add(51, "Slack", 1, 5);
  EXPECT_EQ(find(), std::nullopt);
  EXPECT_EQ(find_main_process("slack", "/nonexistent-proc"), std::nullopt);
}

// Pids 90, 101 and 102 each have a parent named slack, which leaves 100, whose parent is systemd.
TEST_F(FakeProc, MainProcessNotItsHelpers) {
  add(1, "systemd", 0, 1);
  add(90, "slack", 100, 900);  // helpers, some with lower pids than the main process
  add(100, "slack", 1, 800);
  add(101, "slack", 100, 801);
  add(102, "slack", 101, 802);
  fs::create_directories(root_ / "self");  // non-numeric entries are ignored
  EXPECT_EQ(find(), 100);
}

// Start time decides before pid: 300 started at 500 and beats 200, which started at 700. Pid 150
// then ties at 500 and wins as the lower number.
TEST_F(FakeProc, FirstStartedInstanceWins) {
  add(1, "systemd", 0, 1);
  add(300, "slack", 1, 500);
  add(200, "slack", 1, 700);
  add(301, "slack", 300, 501);
  EXPECT_EQ(find(), 300);
  add(150, "slack", 1, 500);  // same start tick: lower pid
  EXPECT_EQ(find(), 150);
}

// The zombie 100 cannot be chosen, yet its pid still marks 101 as a helper, so nothing is found
// until 400 appears.
TEST_F(FakeProc, ZombiesDoNotCountButStillParentTheirHelpers) {
  add(1, "systemd", 0, 1);
  add(100, "slack", 1, 10, 'Z');
  add(101, "slack", 100, 11);
  EXPECT_EQ(find(), std::nullopt);
  add(400, "slack", 1, 40);
  EXPECT_EQ(find(), 400);
}

}  // namespace
