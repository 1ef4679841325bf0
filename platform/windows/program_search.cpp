/*
 * Finds programs and folders from the process's command line, environment variables and the file
 * system. The PATH search runs inside this process and returns its first hit, while the other
 * search starts where.exe and hands its raw output to the caller.
 */
#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <windows.h>

#include <algorithm>

#include <shellapi.h>

namespace platform {
namespace {

void without_console(QProcess& child) {
    child.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

QString join_listed(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('\\') + name;
}

bool is_program_entry(const QString& path) {
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

QString Layer::executable_name(const QString& program) const {
    return program + QStringLiteral(".exe");
}

// Takes the folder part of argv[0]: C:\Tools\app.exe gives C:\Tools. A name without a separator
// gives the current directory instead.
QString Layer::start_dir() const {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    QString first;
    if (argv && count > 0)
        first = QString::fromWCharArray(argv[0]);
    if (argv)
        LocalFree(argv);
    const qsizetype cut =
        std::max(first.lastIndexOf(QLatin1Char('\\')), first.lastIndexOf(QLatin1Char('/')));
    if (cut < 0)
        return QDir::toNativeSeparators(QDir::currentPath());
    return first.left(cut == 2 && first.at(1) == QLatin1Char(':') ? cut + 1 : cut);
}

QString Layer::local_app_data() const {
    return qEnvironmentVariable("LOCALAPPDATA");
}

QString Layer::search_path_lookup(const QString& file_name) const {
    QStringList folders;
    const std::wstring name = file_name.toStdWString();
    // A hit in this folder comes back as a relative path, such as .\name.
    if (NeedCurrentDirectoryForExePathW(name.c_str()))
        folders << QStringLiteral(".");
    folders << qEnvironmentVariable("PATH").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        const QString candidate = join_listed(folder, file_name);
        if (is_program_entry(candidate))
            return candidate;
    }
    return QString();
}

std::optional<QString> Layer::where_output(const QString& program, int timeout_ms) const {
    QProcess where;
    without_console(where);
    where.setStandardInputFile(QProcess::nullDevice());
    // One deadline covers both waits: time spent on starting is taken off the time left to finish.
    const QDeadlineTimer deadline(timeout_ms);
    where.start(QStringLiteral("where.exe"), {program});
    if (!where.waitForStarted(static_cast<int>(deadline.remainingTime())))
        return std::nullopt;
    if (!where.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
        where.kill();
        where.waitForFinished(1000);
        return std::nullopt;
    }
    // The exit code is not looked at, so a search without a hit also returns a string, not
    // nullopt.
    return QString::fromUtf8(where.readAllStandardOutput());
}

} // namespace platform
