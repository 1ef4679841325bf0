#include "targets/target_order.h"

#include "core/app_paths.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/slot_guard.h"
#include "window/target_list.h"

#include <algorithm>

std::optional<int> move_target_section(IniConfig& cfg, int source_row, int target_row) {
    QStringList targets;
    QStringList others;
    for (const QString& section : cfg.sections())
        (target_name_of_section(section) ? targets : others).append(section);
    const int n = int(targets.size());
    if (source_row < 0 || source_row >= n)
        return std::nullopt;
    const QString moved = targets.takeAt(source_row);
    // Taking the section out has moved the later rows up by one.
    int index = target_row <= source_row ? target_row : target_row - 1;
    // With targets A, B, C, moving row 0 to 2 gives index 1 (B, A, C); moving it to 3 gives 2.
    index = std::clamp(index, 0, n - 1);
    targets.insert(index, moved);
    cfg.set_section_order(others + targets);
    return index;
}

void Main::on_target_row_moved(int source_row, int target_row) {
    guarded([&] {
        const std::optional<int> index = move_target_section(cfg, source_row, target_row);
        if (!index)
            return;
        save_config();
        reload_table();
        if (*index < table->rowCount())
            table->selectRow(*index);
    });
}
