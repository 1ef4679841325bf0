/*
 * Recognises a bare drive name and builds the PowerShell text that refreshes the Explorer windows
 * showing that drive.
 */
#include "platform/platform.h"

#include <QRegularExpression>

namespace platform {

bool Layer::is_plain_drive(const QString& drive) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]:")));
    return pattern.match(drive).hasMatch();
}

QString Layer::file_manager_refresh_script(const QString& drive) {
    // The drive lands unescaped in a quoted literal, so pass only names is_plain_drive accepts.
    // "X:" also matches windows on its subfolders.
    return QStringLiteral("$prefix = 'file:///") + drive +
           QStringLiteral("'; $shell = New-Object -ComObject Shell.Application; "
                          "$shell.Windows() | Where-Object { $_.LocationURL -and "
                          "$_.LocationURL.StartsWith($prefix, "
                          "[System.StringComparison]::OrdinalIgnoreCase) } | "
                          "ForEach-Object { $_.Refresh() }");
}

} // namespace platform
