#include "platform/platform.h"

namespace platform {

QString Layer::join_command_line(const QStringList& argv) {
    QString line;
    for (qsizetype i = 0; i < argv.size(); ++i) {
        const QString& arg = argv[i];
        if (i > 0)
            line += QLatin1Char(' ');
        const bool quoted =
            arg.isEmpty() || arg.contains(QLatin1Char(' ')) || arg.contains(QLatin1Char('\t'));
        if (quoted)
            line += QLatin1Char('"');
        qsizetype backslashes = 0;
        for (const QChar c : arg) {
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                continue;
            }
            // The runtime reads 2n backslashes before a quote as n, and 2n+1 as n and a
            // literal quote; elsewhere backslashes are literal.
            const qsizetype count = c == QLatin1Char('"') ? backslashes * 2 + 1 : backslashes;
            line += QString(count, QLatin1Char('\\'));
            line += c;
            backslashes = 0;
        }
        line += QString(quoted ? backslashes * 2 : backslashes, QLatin1Char('\\'));
        if (quoted)
            line += QLatin1Char('"');
    }
    return line;
}

QStringList Layer::split_command_line(const QString& line) {
    QStringList argv;
    QString arg;
    bool in_arg = false;
    bool quoted = false;
    qsizetype backslashes = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            in_arg = true;
            continue;
        }
        if (c == QLatin1Char('"')) {
            arg += QString(backslashes / 2, QLatin1Char('\\'));
            if (backslashes % 2)
                arg += c;
            else
                quoted = !quoted;
            backslashes = 0;
            in_arg = true;
            continue;
        }
        arg += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (in_arg)
                argv << arg;
            arg.clear();
            in_arg = false;
            continue;
        }
        arg += c;
        in_arg = true;
    }
    arg += QString(backslashes, QLatin1Char('\\'));
    if (in_arg)
        argv << arg;
    return argv;
}

} // namespace platform
