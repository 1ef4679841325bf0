#include "platform/platform.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

bool Layer::open_drive_root(const QString& letter, QString* error) const {
    const QString path = drive_root_path(letter);
    // The folder of an absent drive exists all the same: opening it would show an empty
    // folder instead of the drive.
    if (path.isEmpty() || !drive_root_exists(letter)) {
        if (error)
            *error = QStringLiteral("The drive is not mounted.");
        return false;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        if (error)
            *error = QStringLiteral("No application could open the folder.");
        return false;
    }
    return true;
}

} // namespace platform
