#include "platform/platform.h"

#include <QProcess>
#include <QStandardPaths>

namespace platform {

bool Layer::start_in_terminal(const QString& program, const QStringList& arguments,
                              QString* error) const {
    QString terminal;
    for (const QString& name : {QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm")}) {
        terminal = QStandardPaths::findExecutable(name);
        if (!terminal.isEmpty())
            break;
    }
    if (terminal.isEmpty()) {
        *error = QStringLiteral("No terminal program found (x-terminal-emulator or xterm on PATH).");
        return false;
    }
    // Both take the command to run as the arguments after -e.
    QProcess process;
    process.setProgram(terminal);
    process.setArguments(QStringList{QStringLiteral("-e"), program} + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        *error = process.errorString();
        return false;
    }
    return true;
}

QString Layer::all_files_filter() const { return QStringLiteral("All files (*)"); }

} // namespace platform
