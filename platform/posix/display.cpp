#include "platform/platform.h"

namespace platform {

QString Layer::missing_display(const QString& qpa_platform) const {
    // Only the X and Wayland plugins need a display server; offscreen, vnc and the like do not.
    const QStringList plugins = qpa_platform.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& plugin : plugins)
        if (!plugin.startsWith(QLatin1String("xcb")) && !plugin.startsWith(QLatin1String("wayland")))
            return {};
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    return QStringLiteral("No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so no window "
                          "can be opened.");
}

} // namespace platform
