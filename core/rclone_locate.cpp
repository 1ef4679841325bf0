#include "core/rclone_locate.h"

#include "core/app_paths.h"
#include "platform/platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString package_id = QStringLiteral("Rclone.Rclone_Microsoft.Winget.Source_8wekyb3d8bbwe");

// Paths are formed with '/' and handed out in the system's own form.
QString joined(const QString& folder, const QString& rest) {
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + rest);
}

bool is_regular_file(const QString& path) {
    return QFileInfo(path).isFile();
}

// Entries of `folder` in the order the file system lists them.
QStringList listed_entries(const QString& folder, QDir::Filters filters) {
    QStringList names;
    QDirIterator it(folder, filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names << it.fileName();
    }
    return names;
}

// The first entry of `folder` named like the executable, in any letter case, that is a
// regular file.
QString rclone_in(const QString& folder, const QString& exe) {
    for (const QString& name : listed_entries(folder, QDir::AllEntries)) {
        if (name.compare(exe, Qt::CaseInsensitive) != 0)
            continue;
        const QString path = joined(folder, name);
        if (is_regular_file(path))
            return path;
    }
    return QString();
}

// Subfolders that are real folders: a symbolic link to a folder is not followed.
QStringList real_subfolders(const QString& folder) {
    QStringList folders;
    for (const QString& name : listed_entries(folder, QDir::Dirs)) {
        const QString path = joined(folder, name);
        if (!QFileInfo(path).isSymLink())
            folders << path;
    }
    return folders;
}

// All subfolders of a folder are searched before the walk goes into the first of them.
QString rclone_below(const QString& folder, const QString& exe) {
    const QStringList subfolders = real_subfolders(folder);
    for (const QString& sub : subfolders) {
        const QString found = rclone_in(sub, exe);
        if (!found.isEmpty())
            return found;
    }
    for (const QString& sub : subfolders) {
        const QString found = rclone_below(sub, exe);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

QString rclone_in_winget_folders(const QString& exe) {
    const QString local = platform::layer().local_app_data();
    if (local.isEmpty())
        return QString();
    const QString packages_root = joined(local, QStringLiteral("Microsoft/WinGet/Packages"));
    const QString package_folder = joined(packages_root, package_id);
    if (QFileInfo(package_folder).isDir()) {
        for (const QString& sub : listed_entries(package_folder, QDir::Dirs)) {
            const QString found = rclone_in(joined(package_folder, sub), exe);
            if (!found.isEmpty())
                return found;
        }
    }
    if (QFileInfo(packages_root).isDir()) {
        QString found = rclone_in(packages_root, exe);
        if (found.isEmpty())
            found = rclone_below(packages_root, exe);
        return found;
    }
    return QString();
}

QString rclone_from_where(const QString& exe, int timeout_ms) {
    const auto output = platform::layer().where_output(QStringLiteral("rclone"), timeout_ms);
    if (!output)
        return QString();
    const QStringList lines = output->split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.endsWith(exe, Qt::CaseInsensitive) && is_regular_file(line))
            return line;
    }
    return QString();
}

} // namespace

QString which_rclone(const QString& hint) {
    return which_rclone(hint, WHERE_TIMEOUT_MS);
}

QString which_rclone(const QString& hint, int where_timeout_ms) {
    const platform::Layer& sys = platform::layer();
    // A bare name ("rclone.exe", as stored by a first start) is started through the search
    // path, which never includes the current folder: a file of that name there is no answer.
    const bool bare_hint = !hint.contains(QLatin1Char('/')) && !hint.contains(QLatin1Char('\\'));
    if (!hint.isEmpty() && bare_hint) {
        const QString on_path = sys.search_path_lookup(hint);
        if (!on_path.isEmpty() && is_regular_file(on_path))
            return on_path;
    } else if (!hint.isEmpty() && is_regular_file(hint)) {
        return hint;
    }

    const QString exe = sys.executable_name(QStringLiteral("rclone"));
    // A start path without a folder part means the current folder.
    const QString start = sys.start_dir().isEmpty() ? QStringLiteral(".") : sys.start_dir();

    if (!is_store_build()) {
        const QString tools = joined(start, QStringLiteral("tools/rclone/") + exe);
        if (is_regular_file(tools))
            return tools;
        const QString beside = joined(start, exe);
        if (is_regular_file(beside))
            return beside;
    }

    // A folder that cannot be listed lists as empty: the search goes on.
    const QString in_winget = rclone_in_winget_folders(exe);
    if (!in_winget.isEmpty())
        return in_winget;

    const QString on_path = sys.search_path_lookup(exe);
    if (!on_path.isEmpty())
        return on_path;

    return rclone_from_where(exe, where_timeout_ms);
}
