#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace platform {
namespace {

// The folders of PATH that name a place on their own. An empty entry or a relative one
// is resolved against the current folder, which is never searched for a program.
QStringList absolute_path_folders() {
    QStringList folders;
    const QStringList entries = qEnvironmentVariable("PATH").split(QLatin1Char(':'));
    for (const QString& entry : entries)
        if (QDir::isAbsolutePath(entry))
            folders << entry;
    return folders;
}

QString join_listed(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

QString Layer::executable_name(const QString& program) const {
    return program;
}

QString Layer::start_dir() const {
    // The program file itself, not argv[0]: a shell starts a program found on PATH with
    // a bare name, whose folder part would be the current folder.
    return program_dir();
}

QString Layer::local_app_data() const {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QDir::rootPath())
        return QString();
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

QString Layer::search_path_lookup(const QString& file_name) const {
    for (const QString& folder : absolute_path_folders()) {
        const QString candidate = join_listed(folder, file_name);
        const QFileInfo info(candidate);
        // The system runs only what may be executed; a folder of that name is no program.
        if (info.exists() && !info.isDir() &&
            ::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return QString();
}

std::optional<QString> Layer::where_output(const QString& program, int timeout_ms) const {
    // A child lists the matches, so that a PATH folder on a hung network or FUSE file
    // system costs the caller the time-out, not a blocked thread.
    const QStringList folders = absolute_path_folders();
    if (folders.isEmpty())
        return QString(); // nothing to search: an empty listing
    QStringList args{QStringLiteral("-H")};
    args << folders;
    args << QStringLiteral("-maxdepth") << QStringLiteral("1") << QStringLiteral("-name")
         << executable_name(program) << QStringLiteral("-print");
    QProcess find;
    find.setStandardInputFile(QProcess::nullDevice());
    find.setStandardErrorFile(QProcess::nullDevice());
    const QDeadlineTimer deadline(timeout_ms);
    // The system's own tool, not whatever a changed PATH offers under that name.
    find.start(QStandardPaths::findExecutable(QStringLiteral("find"),
                                              {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}),
               args);
    if (!find.waitForStarted(static_cast<int>(deadline.remainingTime())))
        return std::nullopt;
    if (!find.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
        find.kill();
        find.waitForFinished(1000);
        return std::nullopt;
    }
    if (find.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return QString::fromUtf8(find.readAllStandardOutput());
}

} // namespace platform
