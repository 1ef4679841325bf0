#include "core/app_paths.h"

#include "core/errors.h"
#include "core/program_values.h"
#include "core/rc_credentials.h"
#include "core/target_settings.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <memory>
#include <vector>

// Prefers a Dunmere folder below the platform's base. An empty base, or a failure to make that
// folder private, leads to the temporary folder instead.
QString get_app_data_dir() {
    const platform::Layer& sys = platform::layer();
    const QString base = sys.app_data_base();
    if (!base.isEmpty()) {
        const QString dir = QDir(base).filePath(QStringLiteral("Dunmere"));
        if (sys.make_private_dirs(dir))
            return dir;
    }
    // The fallback is not created. In a shared temporary folder another user could have
    // planted it, so an existing one is used only when it is ours and private.
    const QString fallback = QDir(sys.temp_dir()).filePath(QStringLiteral("Dunmere"));
    if (QFileInfo::exists(fallback) && !sys.is_private_dir(fallback))
        throw AppError(QStringLiteral("PermissionError"),
                       QStringLiteral("The folder '%1' belongs to someone else").arg(fallback));
    return fallback;
}

// An absolute argument comes back unchanged, since QDir::filePath does not join absolute paths.
QString resource_path(const QString& relative_path) {
    return QDir(program_values().base_dir).filePath(relative_path);
}

// The first match wins: a config.ini beside the program, then one in the developer folder, then
// the application-data folder. That last path is returned whether or not the file exists, so
// callers must be ready to create it. With base_dir /opt/v holding no config.ini, no developer
// folder and app_data_dir /home/u/Dunmere, the result is /home/u/Dunmere/config.ini.
QString _resolve_ini_path(const IniLocation& where) {
    const QString name = QStringLiteral("config.ini");
    // Windows keeps installed store packages below WindowsApps, where a program cannot normally
    // write, so a config.ini beside the program is not even looked for.
    if (where.base_dir.contains(QStringLiteral("WindowsApps"), Qt::CaseSensitive))
        return QDir(where.app_data_dir).filePath(name);
    const QString beside = QDir(where.base_dir).filePath(name);
    if (QFileInfo(beside).isFile())
        return beside;
    if (!where.developer_dir.isEmpty()) {
        const QString dev = QDir(where.developer_dir).filePath(name);
        if (QFileInfo(dev).isFile())
            return dev;
    }
    return QDir(where.app_data_dir).filePath(name);
}

QString _resolve_ini_path() {
    const ProgramValues& v = program_values();
    return _resolve_ini_path(
        IniLocation{v.base_dir, v.app_data_dir, QStringLiteral(VELMORA_DEV_CONFIG_DIR)});
}

IniConfig default_ini() {
    IniConfig cfg;
    cfg.replace_section(QStringLiteral("general"),
                        {
                            {QStringLiteral("rclone_path"), QStringLiteral("rclone.exe")},
                            {QStringLiteral("vfs_cache_mode"), QStringLiteral("writes")},
                            {QStringLiteral("buffer_size"), QStringLiteral("32M")},
                            {QStringLiteral("dir_cache_time"), QStringLiteral("10s")},
                            {QStringLiteral("poll_interval"), QStringLiteral("30s")},
                        });
    cfg.replace_section(target_section_name(QStringLiteral("web")),
                        {
                            {target_key::letter, QStringLiteral("X:")},
                            {target_key::type, sftp_type},
                            {target_key::host, QStringLiteral("192.168.1.10")},
                            {target_key::port, QStringLiteral("22")},
                            {target_key::user, QStringLiteral("username")},
                            {target_key::path, QStringLiteral("/")},
                            {target_key::key_file, QString()},
                            {target_key::pass, QString()},
                        });
    cfg.replace_section(target_section_name(QStringLiteral("server")),
                        {
                            {target_key::letter, QStringLiteral("Z:")},
                            {target_key::type, sftp_type},
                            {target_key::host, QStringLiteral("files.example.org")},
                            {target_key::port, QStringLiteral("22")},
                            {target_key::user, QStringLiteral("username")},
                            {target_key::path, QStringLiteral("/share")},
                            {target_key::key_file, QString()},
                            {target_key::pass, QString()},
                        });
    return cfg;
}

std::optional<QByteArray> read_if_present(const QString& path) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("OSError"),
                       QStringLiteral("Cannot read '%1': %2").arg(path, file.errorString()));
    return file.readAll();
}

namespace {

AppError write_failure(const QSaveFile& file) {
    return AppError(
        QStringLiteral("OSError"),
        QStringLiteral("Cannot write '%1': %2").arg(file.fileName(), file.errorString()));
}

// Every byte into the temporary file beside the target; nothing is replaced yet.
void write_out(QSaveFile& file, const QByteArray& bytes, QFileDevice::Permissions permissions) {
    if (!file.open(QIODevice::WriteOnly))
        throw write_failure(file);
    // Before any byte is written: the file may hold reversible passwords, and the old file's
    // mode, which the save would keep, may be looser.
    file.setPermissions(permissions);
    // A short write says nothing of why: the next one fails with the reason.
    qint64 done = 0;
    for (qint64 n = 0; done < bytes.size(); done += n)
        if ((n = file.write(bytes.constData() + done, bytes.size() - done)) <= 0)
            break;
    // commit() flushes as well, but Qt 6.4 renames the temporary file over the old one even
    // when that last flush fails (a full disk left an empty file): every byte goes out first.
    if (done != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        const AppError error = write_failure(file);
        file.cancelWriting();
        throw error;
    }
}

// Puts back what a file held before, or removes it when there was none; the reason when that
// fails too.
QString restore(const QString& path, const std::optional<QByteArray>& previous,
                QFileDevice::Permissions permissions) {
    try {
        if (previous)
            write_files_atomically({{path, *previous}}, permissions);
        else if (QFileInfo::exists(path) && !QFile::remove(path))
            return QStringLiteral("'%1' could not be removed again").arg(path);
    } catch (const AppError& e) {
        return e.message();
    }
    return {};
}

} // namespace

void write_files_atomically(const QList<QPair<QString, QByteArray>>& files,
                            QFileDevice::Permissions permissions) {
    // All are written out before the first is replaced: a write error, such as a full disk,
    // leaves every file as it was.
    std::vector<std::unique_ptr<QSaveFile>> staged;
    std::vector<std::optional<QByteArray>> previous;
    for (const auto& [path, bytes] : files) {
        // Only a file that a later one may fail after needs its old bytes at hand.
        previous.push_back(staged.size() + 1 < size_t(files.size()) ? read_if_present(path)
                                                                    : std::nullopt);
        staged.push_back(std::make_unique<QSaveFile>(path));
        write_out(*staged.back(), bytes, permissions);
    }
    for (size_t i = 0; i < staged.size(); ++i) {
        if (staged[i]->commit())
            continue;
        QString message = write_failure(*staged[i]).message();
        for (size_t done = i; done-- > 0;) {
            const QString trouble =
                restore(files.at(qsizetype(done)).first, previous[done], permissions);
            if (!trouble.isEmpty())
                message += QStringLiteral("; ") + trouble;
        }
        throw AppError(QStringLiteral("OSError"), message);
    }
}

void write_file_atomically(const QString& path, const QByteArray& bytes,
                           QFileDevice::Permissions permissions) {
    write_files_atomically({{path, bytes}}, permissions);
}

// exists() follows links and reports false for a dangling one, so the separate isSymLink test is
// what leaves such a link alone.
void ensure_default_ini(const QString& path) {
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return;
    // The folder is not created here: a missing folder fails the write.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        throw AppError(QStringLiteral("FileNotFoundError"),
                       QStringLiteral("Cannot write '%1': the folder does not exist").arg(path));
    write_file_atomically(path, default_ini().write());
}

// Failing to create a missing file throws, but a file that cannot be opened for reading yields an
// empty IniConfig, without even the default sections.
IniConfig load_ini(const QString& path) {
    ensure_default_ini(path);
    IniConfig cfg;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cfg;
    cfg.read_bytes(file.readAll(), path);
    return cfg;
}

void save_ini(const QString& path, const IniConfig& cfg) {
    write_file_atomically(path, cfg.write());
}

// Both a missing result and 15700 mean false; every other value, 0 included, means true.
bool is_store_build() {
    const auto result = platform::layer().package_family_name_result();
    return result.has_value() && *result != 15700;
}

namespace {

// The temporary files of an atomic save of `file`: its name, a dot and six letters or digits.
void remove_save_leftovers(const QString& file) {
    const QFileInfo info(file);
    // The name is escaped so that its dots match only dots, and \A and \z tie the pattern to the
    // whole name. config.ini.aB3x9Z matches, while config.ini.old-01 passes the wildcard below but
    // fails here on the hyphen.
    const QRegularExpression leftover(QStringLiteral("\\A") +
                                      QRegularExpression::escape(info.fileName()) +
                                      QStringLiteral("\\.[A-Za-z0-9]{6}\\z"));
    const platform::Layer& sys = platform::layer();
    const QDir folder = info.absoluteDir();
    // The wildcard only narrows the listing, since each ? accepts any character. Hidden and system
    // files are asked for because QDir leaves them out otherwise.
    for (const QString& name : folder.entryList({info.fileName() + QStringLiteral(".??????")},
                                                QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = folder.filePath(name);
        // Both tests must pass before anything is deleted; a removal that fails is ignored and the
        // loop goes on.
        if (leftover.match(name).hasMatch() && sys.is_own_file(path))
            QFile::remove(path);
    }
}

} // namespace

void secure_app_data_files() {
    try {
        const ProgramValues& v = program_values();
        const platform::Layer& sys = platform::layer();
        // The remote-control secret is kept and saved the same way.
        const QString secret =
            v.app_data_dir.isEmpty() ? QString() : QDir(v.app_data_dir).filePath(RC_SECRET_FILE);
        for (const QString& path : {v.app_data_dir, v.ini_file, v.prod_settings_file, secret})
            if (!path.isEmpty())
                sys.restrict_to_owner(path);
        // A save in progress in another instance has a temporary file of the same form, which is
        // why this must wait until no other instance runs. The data folder is absent from this
        // list because it is not itself a saved file.
        for (const QString& file : {v.ini_file, v.prod_settings_file, secret})
            if (!file.isEmpty())
                remove_save_leftovers(file);
    } catch (...) {
        // The start goes on; the files stay as they were.
    }
}
