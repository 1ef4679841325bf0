// Main's operations on the general settings: the rclone executable and config.ini itself.

#include "core/app_paths.h"
#include "core/program_values.h"
#include "core/rclone_locate.h"
#include "core/translator.h"
#include "platform/platform.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/slot_guard.h"

#include <QFileInfo>

void Main::pick_rclone() {
    guarded([&] {
        // The filter names the system's file name of rclone ("rclone.exe" on Windows);
        // whatever existing file the dialog returns is taken.
        const QString name = platform::layer().executable_name(QStringLiteral("rclone"));
        const QString path =
            dialogs().open_file(this, translator().get(QStringLiteral("toolbar_pick_rclone")),
                                QString(), QStringLiteral("rclone (%1)").arg(name));
        if (path.isEmpty())
            return;
        cfg.set(QStringLiteral("general"), QStringLiteral("rclone_path"), path);
        save_config();
        rclone = which_rclone(path);
        update_rc_label();
    });
}

void Main::open_ini() {
    guarded([&] {
        // The application's own errors (none associated, file gone) are not reported.
        platform::layer().open_with_default_app(QFileInfo(ini_path).absoluteFilePath());
    });
}
