#pragma once
// How a stop shows in the page's list of capture statuses: the stop announces "finalizing", or
// "idle" when the transcript was already finished as it read the state; the completion notice
// then announces "idle". Folded, both read "finalizing", "idle".
#include <string>
#include <vector>

namespace app_lib::capture::test {

inline std::vector<std::string> fold_stop_announcements(std::vector<std::string> statuses) {
  for (std::size_t i = 1; i + 1 < statuses.size(); ++i)
    if (statuses[i - 1] == "recording" && statuses[i] == "idle" && statuses[i + 1] == "idle")
      statuses[i] = "finalizing";
  return statuses;
}

}  // namespace app_lib::capture::test
