#include "platform/platform.h"

#include <QRegularExpression>

namespace platform {

std::optional<QStringList> Layer::rclone_command_lines(int timeout_ms) const {
    QString powershell = search_path_lookup(QStringLiteral("powershell.exe"));
    if (powershell.isEmpty())
        powershell = search_path_lookup(QStringLiteral("powershell"));
    if (powershell.isEmpty())
        return std::nullopt;
    // Only the current user's processes: a mount of another user must not be taken for ours.
    const QStringList args = {
        QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
        QStringLiteral("Get-CimInstance Win32_Process -Filter \"Name='rclone.exe'\" | "
                       "Where-Object { $o = Invoke-CimMethod -InputObject $_ -MethodName GetOwner; "
                       "$o.User -eq $env:USERNAME -and $o.Domain -eq $env:USERDOMAIN } | "
                       "ForEach-Object { $_.CommandLine }")};
    // The exit code and the error output say nothing the listing needs.
    const RunResult run = run_captured(powershell, args, QByteArray(), timeout_ms);
    if (!run.started || run.timed_out)
        return std::nullopt;
    static const QRegularExpression line_break(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines = QString::fromUtf8(run.std_out).split(line_break);
    // The final line break leaves an empty tail, which no pattern matches anyway.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace platform
