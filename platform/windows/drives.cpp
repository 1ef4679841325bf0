#include "platform/platform.h"
#include "platform/quiet_commands.h"
#include "platform/windows/root_checks.h"

#include <QProcess>
#include <QRegularExpression>

#include <windows.h>

namespace platform {
namespace {

bool is_drive_name(const QString& letter) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]:$"));
    return pattern.match(letter).hasMatch();
}

// Clean-up commands run without a console window.
void run_hidden(const QList<QStringList>& commands, int timeout_ms) {
    run_quietly(commands, timeout_ms, [](QProcess& child) {
        child.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
    });
}

// The clean-up of one drive: the network connection, then the volume mount point.
QList<QStringList> release_commands(const QString& drive) {
    // "/y": without it net asks before dropping a connection with open files.
    return {{QStringLiteral("net"), QStringLiteral("use"), drive, QStringLiteral("/delete"),
             QStringLiteral("/y")},
            {QStringLiteral("mountvol"), drive, QStringLiteral("/D")}};
}

// Whether the root folder of a drive can be read.
bool root_answers(const QString& root) {
    // An empty card reader or optical drive must not raise a system error box.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(root.utf16()));
    SetThreadErrorMode(previous, nullptr);
    return attributes != INVALID_FILE_ATTRIBUTES;
}

} // namespace

QString Layer::drive_folder() const {
    return QString();
}

QString Layer::drive_root_path(const QString& letter) const {
    return is_drive_name(letter) ? letter.toUpper() + QLatin1Char('\\') : QString();
}

DriveSnapshot Layer::drive_snapshot() const {
    SetLastError(ERROR_SUCCESS);
    const DWORD mask = GetLogicalDrives();
    std::optional<quint32> held;
    if (mask != 0 || GetLastError() == ERROR_SUCCESS)
        held = static_cast<quint32>(mask);
    // Without a mask every letter is probed; with one, a drive that went may come back as
    // another one, and its old answer must not stick.
    const quint32 listed = held ? *held : ~quint32(0);
    for (int index = 0; index < 26; ++index)
        if (!(listed & (quint32(1) << index)))
            forget_root(index);
    return DriveSnapshot(held, [listed](const QString& letter) {
        if (letter.isEmpty())
            return root_answers(QStringLiteral("\\"));
        if (!is_drive_name(letter))
            return false;
        const int index = letter[0].toUpper().unicode() - u'A';
        if (!(listed & (quint32(1) << index)))
            return false;
        // The root of an rclone drive is answered by rclone, which may hang: tested in the
        // background, present until a test finds it gone.
        const QString root = letter.toUpper() + QLatin1Char('\\');
        return root_counts_present(index, 0, [root] { return root_answers(root); });
    });
}

bool Layer::prepare_mount_point(const QString& letter) const {
    // rclone creates the drive letter itself.
    return is_drive_name(letter);
}

void Layer::release_drive(const QString& letter) const {
    if (!is_drive_name(letter))
        return;
    // One after the other, each waited for without a time limit.
    for (const QStringList& command : release_commands(letter.toUpper()))
        run_hidden({command}, 0);
}

void Layer::release_drives(const QStringList& letters, int timeout_ms) const {
    QList<QStringList> commands;
    for (const QString& letter : letters)
        if (is_drive_name(letter))
            commands << release_commands(letter.toUpper());
    run_hidden(commands, timeout_ms);
}

} // namespace platform
