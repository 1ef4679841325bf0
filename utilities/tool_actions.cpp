/*
 * Routes the diagnosis and Linux-help actions to their operations through guarded, once
 * init_actions has created both actions.
 */
#include "window/main_window.h"
#include "window/slot_guard.h"

#include <QAction>

void Main::connect_tool_actions() {
    connect(action_diag, &QAction::triggered, this, [this] { guarded([this] { diagnose_selected(); }); });
    connect(action_linux_help, &QAction::triggered, this,
            [this] { guarded([this] { show_linux_help(); }); });
}
