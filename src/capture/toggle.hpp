#pragma once
// The one start/stop operation behind the tray's and the "Notetaker" menu's start/stop items.
#include "webview_shell/app.hpp"

namespace app_lib::capture {

// By the current capture status: idle or error start a recording without channel id in a task
// of its own (returns at once); recording stops it here, on the calling (main) thread, until the
// ingest thread has ended; starting and finalizing do nothing. Answers of start and stop are
// dropped (both announce every status change themselves); a failed start is written to standard
// error.
void handle_toggle(const webview_shell::App& app);

}  // namespace app_lib::capture
