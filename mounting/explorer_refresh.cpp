/*
 * Tells the system that a target's drive has changed, first with a notice for its root folder,
 * then with a refresh of the windows showing it.
 */
#include "core/drive_letters.h"
#include "platform/platform.h"
#include "window/main_window.h"

void Main::_notify_explorer_refresh(const QString& name) {
    try {
        if (!cfg.has_section(target_section_name(name)))
            return;
        const QString letter = letter_in_use(name);
        if (letter.isEmpty() || letter == u"AUTO")
            return;
        platform::layer().notify_folder_changed(without_trailing_separators(letter) +
                                                QLatin1Char('\\'));
        // "x:\" is cut to "X:", the upper-case form that is_plain_drive demands.
        const QString drive = letter.left(2).toUpper();
        if (platform::Layer::is_plain_drive(drive))
            platform::layer().refresh_file_manager_windows(drive);
    } catch (...) {
        // A refresh of the file manager is a courtesy; its failure changes nothing.
    }
}
