#include "window/main_window.h"

#include "platform/platform.h"
#include "window/slot_guard.h"

void Main::show_window() {
    show();
    showNormal();
    raise();
    activateWindow();
    // The native restore also ends a minimised or maximised state the toolkit does not see.
    guarded([this] { platform::layer().restore_and_raise_window(static_cast<std::intptr_t>(winId())); });
}
