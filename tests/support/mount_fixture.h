#pragma once

#include "support/local_mount.h"
// What the window tests that really mount share: a private drive folder named by
// VELMORA_DRIVE_ROOT, scripted message boxes, rclone processes a test starts itself, and
// the config.ini sections they mount from.

#include "core/mount_record.h"
#include "platform/platform.h"
#include "support/config_text.h"
#include "support/scripted_dialogs.h"
#include "support/wait_limits.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class Main;

class MountFixture {
public:
    // Enough for a real mount over the private sshd to come up or be given up.
    static inline const int mount_limit_ms = scaled_ms(40000);

protected:
    QTemporaryDir drives;
    std::unique_ptr<ScriptedDialogs> boxes;
    QList<std::shared_ptr<platform::Process>> outside; // processes a test started itself

    // Whether the drive folder could be made; if so VELMORA_DRIVE_ROOT names it.
    bool use_drive_folder();

    // Ends the processes a test started itself, unmounts every drive left in the drive
    // folder and drops the message boxes.
    void end_mounts();

    // Unmounts every drive left in the drive folder.
    void sweep_drives();

    // The lines of /proc/self/mountinfo for mounts inside the drive folder.
    QStringList live_drive_mounts() const;

    // Starts `cmd` as a mount on `letter` the way an earlier run would have, outside any
    // window, its standard error to `stderr_file` when given; kept for the clean-up. Null
    // with `error` set when it can't be started.
    std::shared_ptr<platform::Process> start_outside_mount(const RcloneCommand& cmd,
                                                           const QString& letter, QString* error,
                                                           const QString& stderr_file = {});
};

// Skips the calling test where FUSE or rclone is missing. A macro: QSKIP in a helper would
// leave only the helper, and the test would go on.
#define SKIP_WITHOUT_FUSE()                                                                        \
    do {                                                                                           \
        const QString missing_component_ = LocalMount::missing_component();                        \
        if (!missing_component_.isEmpty())                                                         \
            QSKIP(qPrintable(missing_component_));                                                 \
    } while (false)

// The mount record of target `name` in `config`, on drive `letter`.
MountRecord record_from_config(const QByteArray& config, const QString& name,
                               const QString& letter);

// The table row that shows target `name`, or -1.
int row_of(const Main& main, const QString& name);

// The text of `column` in the row of target `name`; "<none>" without such a cell.
QString cell_text(const Main& main, const QString& name, int column);

// The running rclone command lines that carry `--volname <name>` (bare or quoted).
QStringList mount_lines_of(const QString& name);

// Whether a process with this id still exists (a zombie counts as gone).
bool process_alive(qint64 pid);
// Whether the process with this id has ended and waits to be reaped.
bool is_zombie(qint64 pid);
