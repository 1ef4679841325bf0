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

} // namespace platform
