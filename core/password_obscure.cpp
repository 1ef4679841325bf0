#include "core/password_obscure.h"

#include "core/errors.h"
#include "platform/platform.h"

#include <QRegularExpression>

namespace {

[[noreturn]] void fail(const QString& cause) {
    throw AppError(QStringLiteral("RuntimeError"), QStringLiteral("rclone obscure failed: ") + cause);
}

QString duration_text(int ms) {
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

// rclone's own log lines ("2026/12/21 10:00:00 NOTICE: ...") may share standard output with
// the result; an obscured text itself may well begin with "20", so only a date marks a log line.
bool is_log_line(const QString& line) {
    const QRegularExpression date(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} "));
    return date.match(line).hasMatch();
}

} // namespace

QString obscure_password(const QString& rclone_path, const QString& password, int timeout_ms) {
    if (password.isEmpty())
        return {};
    // rclone reads one line from standard input: a line break would cut the password short.
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r')))
        fail(QStringLiteral("the password contains a line break"));

    const platform::RunResult run = platform::layer().run_captured(
        rclone_path, {QStringLiteral("obscure"), QStringLiteral("-")}, password.toUtf8() + '\n', timeout_ms);
    if (!run.started)
        fail(QStringLiteral("rclone could not be started (%1)").arg(run.start_error));
    if (run.timed_out)
        fail(QStringLiteral("rclone did not finish within %1 and was stopped").arg(duration_text(timeout_ms)));
    if (run.crashed)
        fail(QStringLiteral("rclone ended abnormally"));
    if (run.exit_code != 0)
        fail(QStringLiteral("rclone ended with exit status %1").arg(run.exit_code));

    const QRegularExpression line_breaks(QStringLiteral("\\r\\n|\\r|\\n"));
    QString result;
    const QStringList lines = QString::fromUtf8(run.std_out).split(line_breaks);
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty() || is_log_line(line))
            continue;
        result = line.trimmed();
    }
    if (result.isEmpty())
        fail(QStringLiteral("rclone printed no obscured password"));
    return result;
}

bool is_obscured_password(const QString& pw) {
    const QRegularExpression shape(QStringLiteral("\\A[A-Za-z0-9\\-_+/=]{30,}\\z"));
    return shape.match(pw.trimmed()).hasMatch();
}
