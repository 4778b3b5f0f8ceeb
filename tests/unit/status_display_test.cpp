// The status display: the status line and the start/stop items of the tray and the "Notetaker"
// menu for every status, and the page's view of the state.
#include <gtest/gtest.h>

#include "capture/status.hpp"
#include "menus/notetaker_status.hpp"

namespace app_lib {
namespace {

using capture::CaptureStatus;
using capture::ToggleView;

// The two menus differ in one status alone. While a transcript is being finalized the tray item is
// disabled and shows the progress, but the menu item already offers a new start. A change to one
// view must therefore not be copied blindly to the other.
TEST(StatusDisplay, EachStatusHasItsLineAndItsItems) {
  struct Row {
    CaptureStatus status;
    const char* label;
    ToggleView tray;
    ToggleView notetaker;
  };
  const std::vector<Row> rows = {
      {CaptureStatus::Idle, "Status: Leerlauf", {"Aufnahme starten", true}, {"Aufnahme starten", true}},
      {CaptureStatus::Starting,
       "Status: Aufnahme startet",
       {"Aufnahme startet...", false},
       {"Aufnahme startet...", false}},
      {CaptureStatus::Recording, "Status: Aufnahme läuft", {"Aufnahme stoppen", true}, {"Aufnahme stoppen", true}},
      {CaptureStatus::Finalizing,
       "Status: Mitschrift wird abgeschlossen",
       {"Mitschrift wird abgeschlossen...", false},
       {"Aufnahme starten", true}},
      {CaptureStatus::Error, "Status: Fehler", {"Aufnahme starten", true}, {"Aufnahme starten", true}},
  };
  for (const auto& row : rows) {
    // Names the status in each failure message, since the rows share the same three checks.
    SCOPED_TRACE(meeting_capture::to_string(row.status));
    EXPECT_EQ(capture::status_label(row.status), row.label);
    EXPECT_EQ(capture::toggle_view(row.status), row.tray);
    EXPECT_EQ(notetaker_toggle_view(row.status), row.notetaker);
  }
}

TEST(StatusDisplay, ItemsShowTheStatus) {
  // Both items start with the idle texts, so the checks below pass only if show_status really
  // replaces them.
  auto status = *webview_shell::MenuItem::create("tray-status", "Status: Leerlauf", false);
  auto toggle = *webview_shell::MenuItem::create("tray-toggle-capture", "Aufnahme starten", true);
  // The caller picks the toggle view and hands it in, which lets one function serve menus whose
  // items differ for the same status.
  capture::show_status(status, toggle, CaptureStatus::Finalizing, capture::toggle_view(CaptureStatus::Finalizing));
  EXPECT_EQ(status.text(), "Status: Mitschrift wird abgeschlossen");
  EXPECT_FALSE(status.is_enabled());
  EXPECT_EQ(toggle.text(), "Mitschrift wird abgeschlossen...");
  EXPECT_FALSE(toggle.is_enabled());
}

// The tray and the "Notetaker" menu begin idle: the status line (never choosable), start, and
// the scratchpad.
TEST(StatusDisplay, CaptureItemsBeginIdle) {
  // The prefix begins every item id, so the same three items can exist in both menus without
  // sharing an id: "tray-toggle-capture" and "notetaker-toggle-capture".
  for (const char* prefix : {"tray", "notetaker"}) {
    SCOPED_TRACE(prefix);
    auto items = capture::create_capture_menu_items(prefix);
    // Stops the test here on failure, because the rows below dereference the result.
    ASSERT_TRUE(items) << items.error();
    const std::string p(prefix);
    struct Expected {
      // Refers into `items`, which has to outlive the rows; both live for one pass of the loop.
      const webview_shell::MenuItem& item;
      std::string id;
      const char* text;
      bool enabled;
    };
    const Expected rows[] = {
        {items->status, p + "-status", "Status: Leerlauf", false},
        {items->toggle, p + "-toggle-capture", "Aufnahme starten", true},
        {items->open_scratchpad, p + "-open-scratchpad", "Scratchpad öffnen", true},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(row.item.id(), row.id);
      EXPECT_EQ(row.item.text(), row.text) << row.id;
      EXPECT_EQ(row.item.is_enabled(), row.enabled) << row.id;
    }
  }
}

// The text is compared as a whole, so the order of the keys, the escaped quotes and the explicit
// null for a missing error all count.
TEST(StatusDisplay, StateViewKeepsItsKeyOrder) {
  capture::CaptureManager manager;
  manager.status = CaptureStatus::Finalizing;
  manager.channel_id = "abc";
  // Used while the status is Finalizing. Once recording, this stored value is ignored: the view
  // reports the time since started_at, and reports none if that is unset, even though 1234 is
  // still stored here.
  manager.elapsed_ms = 1234;
  manager.segments = {{meeting_capture::AudioChannel::Mixed, 5, 6, "Hallo \"Welt\""}};
  EXPECT_EQ(webview_shell::to_text(webview_shell::Json(capture::to_dto(manager))),
            R"({"status":"finalizing","channelId":"abc","elapsedMs":1234,)"
            R"("segments":[{"channel":"mixed","startMs":5,"endMs":6,"text":"Hallo \"Welt\""}],"error":null})");
  manager.status = CaptureStatus::Recording;  // running: counts from the start instant
  manager.started_at = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  auto running = capture::to_dto(manager);
  ASSERT_TRUE(running.elapsed_ms);
  // The steady clock never runs backwards, so 1500 is a firm lower bound. The upper bound is loose
  // to allow for a slow machine.
  EXPECT_GE(*running.elapsed_ms, 1500u);
  EXPECT_LT(*running.elapsed_ms, 60000u);
  manager.started_at.reset();
  EXPECT_EQ(capture::to_dto(manager).elapsed_ms, std::nullopt);
}

}  // namespace
}  // namespace app_lib
