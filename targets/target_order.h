#pragma once
// Moving one target section within config.ini's section order.

#include "core/ini_config.h"

#include <optional>

// Moves the target section of row `source_row` to insertion index `target_row` (counted
// before the move; clamped), putting every non-target section first. Returns the moved
// section's new row, or nothing (and no change) when `source_row` is not a target's row.
std::optional<int> move_target_section(IniConfig& cfg, int source_row, int target_row);
