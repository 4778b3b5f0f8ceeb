// Decides whether a transcribed text reaches the application.
#pragma once

#include <array>
#include <string_view>

namespace meeting_capture {

// Texts the speech model is known to produce from silence or noise, lower-case, compared byte
// for byte after trimming and lower-casing.
inline constexpr std::array<std::string_view, 17> HALLUCINATION_PHRASES = {
    "amen",
    "danke",
    "musik",
    "thanks",
    "thank you",
    "untertitel",
    "vielen dank",
    "dankesch\u00f6n",
    "danke sch\u00f6n",
    "untertitelung",
    "copyright wdr",
    "danke f\u00fcrs zuschauen",
    "danke f\u00fcr's zuschauen",
    "vielen dank f\u00fcrs zuschauen",
    "untertitel im auftrag des zdf",
    "untertitel der amara.org-community",
    "vielen dank f\u00fcr ihre aufmerksamkeit",
};

// False when the text, stripped of surrounding white space and ASCII punctuation and
// lower-cased, is empty or one of HALLUCINATION_PHRASES. The text itself is not changed.
bool should_emit_transcript(std::string_view text);

}  // namespace meeting_capture
