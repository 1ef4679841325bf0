/*
 * Hands a local path to the desktop's default handler as a file URL.
 */
#include "platform/platform.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

bool Layer::open_with_default_app(const QString& path) const {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace platform
