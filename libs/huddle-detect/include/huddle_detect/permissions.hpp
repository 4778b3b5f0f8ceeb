#pragma once

// On X11 there is no per-application grant for reading other clients' windows: "trusted" means
// the X display can be opened and answers.

namespace huddle_detect::permissions {

// Whether the X display opens and answers a round trip. Never prompts.
bool accessibility_trusted();

// The same answer; X11 has no prompt to offer.
bool request_accessibility_trust();

}  // namespace huddle_detect::permissions
