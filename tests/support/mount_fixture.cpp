#include "support/mount_fixture.h"

#include "core/ini_config.h"
#include "support/local_mount.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QDir>
#include <QFile>
#include <QtTest>

bool MountFixture::use_drive_folder() {
    if (!drives.isValid())
        return false;
    qputenv("VELMORA_DRIVE_ROOT", QFile::encodeName(drives.path()));
    return true;
}

// The order counts: processes get 3 seconds to end by themselves, then the sweep releases drives
// still left. The boxes go last, so a dialog raised during the earlier steps still meets the
// scripted ones.
void MountFixture::end_mounts() {
    for (const auto& proc : std::as_const(outside)) {
        proc->terminate();
        if (!proc->wait_for_end(3000))
            proc->kill();
    }
    outside.clear();
    sweep_drives();
    boxes.reset();
}

void MountFixture::sweep_drives() {
    for (const QString& entry : QDir(drives.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        platform::layer().release_drive(entry);
}

QStringList MountFixture::live_drive_mounts() const {
    QStringList mounts;
    // The kernel lists resolved paths, hence canonicalPath(). The added slash keeps a folder such
    // as /tmp/d1 from matching a mount in /tmp/d10.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (table.open(QIODevice::ReadOnly))
        for (const QByteArray& line : table.readAll().split('\n'))
            if (line.contains(QFile::encodeName(QDir(drives.path()).canonicalPath() + u'/')))
                mounts << QString::fromUtf8(line);
    return mounts;
}

std::shared_ptr<platform::Process> MountFixture::start_outside_mount(const RcloneCommand& cmd,
                                                                     const QString& letter,
                                                                     QString* error,
                                                                     const QString& stderr_file) {
    platform::Layer& sys = platform::layer();
    if (!sys.prepare_mount_point(letter)) {
        *error = QStringLiteral("mount point ") + letter + QStringLiteral(" not prepared");
        return nullptr;
    }
    auto proc = sys.start_process(cmd.args.first(), cmd.args.mid(1), sys.drive_folder(), cmd.env,
                                  error, stderr_file);
    if (proc)
        outside << proc;
    return proc;
}

MountRecord record_from_config(const QByteArray& config, const QString& name,
                               const QString& letter) {
    IniConfig cfg;
    cfg.read_bytes(config, QStringLiteral("config.ini"));
    MountRecord record;
    const QString section = QStringLiteral("target:") + name;
    for (const QString& key : cfg.options(section))
        record.values.insert(key, cfg.get(section, key));
    // Set after the section's own keys so the arguments win: a section with "letter = X:" and the
    // argument "Q:" gives "Q:".
    record.values.insert(QStringLiteral("name"), name);
    record.values.insert(QStringLiteral("letter"), letter);
    return record;
}

int row_of(const Main& main, const QString& name) {
    for (int row = 0; row < main.table->rowCount(); ++row)
        if (main.table->item(row, name_column) &&
            main.table->item(row, name_column)->text() == name)
            return row;
    return -1;
}

QString cell_text(const Main& main, const QString& name, int column) {
    const int row = row_of(main, name);
    const QTableWidgetItem* item = row < 0 ? nullptr : main.table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

QStringList mount_lines_of(const QString& name) {
    QStringList found;
    const QString bare = QStringLiteral("--volname ") + name + u' ';
    const QString quoted = QStringLiteral("--volname \"") + name + QStringLiteral("\" ");
    for (const QString& line : platform::layer().rclone_command_lines(5000).value_or(QStringList()))
        if ((line + u' ').contains(bare) || (line + u' ').contains(quoted))
            found << line;
    return found;
}

namespace {

// The state letter of a process ('R', 'S', 'T', 'Z', ...); 0 when there is none.
char process_state(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = status.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() ? '?' : text.at(close + 2);
}

} // namespace

bool process_alive(qint64 pid) {
    const char state = process_state(pid);
    return state != 0 && state != 'Z';
}

bool is_zombie(qint64 pid) {
    return process_state(pid) == 'Z';
}
