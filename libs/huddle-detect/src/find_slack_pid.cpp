/*
 * Looks for the main process whose command name is exactly "slack".
 */
#include "huddle_detect/ax.hpp"
#include "process_scan.hpp"

namespace huddle_detect::ax {

std::optional<std::int32_t> find_slack_pid() { return find_main_process("slack", "/proc"); }

}  // namespace huddle_detect::ax
