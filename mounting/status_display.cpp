#include "core/drive_letters.h"
#include "core/mount_logs.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "mounting/open_drive_button.h"
#include "mounting/running_mounts.h"
#include "platform/platform.h"
#include "targets/target_table_widget.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/slot_guard.h"
#include "window/standard_icons.h"
#include "window/startup_warmup.h"
#include "window/table_columns.h"

#include <QStyle>

#include <optional>

namespace {

// The button may sit inside a wrapper widget made by centred_cell, so it is searched for among the
// cell's children; null when there is none.
OpenDriveButton* open_drive_button_in(QWidget* cell) {
    return cell ? cell->findChild<OpenDriveButton*>() : nullptr;
}

} // namespace

void Main::refresh_status() {
    // One reading of the drive table and at most one process listing for the whole pass:
    // the pass runs every 2 s over every row.
    const platform::DriveSnapshot drives = platform::layer().drive_snapshot();
    std::optional<QStringList> rclone_lines;
    bool adopted = false;
    const QString connecting = translator().get(QStringLiteral("status_connecting"));
    const QString mounted_text = translator().get(QStringLiteral("status_mounted"));
    const QString unmounted = translator().get(QStringLiteral("status_unmounted"));
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* name_item = table->item(row, name_column);
        QTableWidgetItem* letter_item = table->item(row, letter_column);
        QTableWidgetItem* status_item = table->item(row, status_column);
        if (!name_item || !letter_item || !status_item)
            continue;
        const QString name = name_item->text();
        const QString letter_text = letter_item->text();

        const bool shows_found_letter = letter_text.startsWith(QStringLiteral("Auto (")) &&
                                        letter_text.contains(QLatin1Char(')'));
        const QString saved_letter =
            shows_found_letter ? QStringLiteral("AUTO") : normalize_drive_letter(letter_text);
        const QString current_letter = letter_in_use(name, saved_letter);
        QString check_letter = current_letter == u"AUTO" ? QString() : current_letter;

        // A mount of an earlier run is looked for once per target: the listing blocks, so
        // the targets of one pass share it.
        if (check_letter.isEmpty() && saved_letter == u"AUTO" &&
            !_discovery_checked.contains(name)) {
            _discovery_checked.insert(name);
            if (!rclone_lines)
                rclone_lines = take_startup_rclone_lines();
            if (!rclone_lines)
                rclone_lines = running_rclone_lines(mount_times.letter_discovery_ms);
            const QString found = running_mount_letter(*rclone_lines, name, _target_context(name));
            if (!found.isEmpty() && is_mounted(found, drives)) {
                active_letters.insert(name, found);
                check_letter = found;
                adopted = true;
            }
        }

        if (saved_letter == u"AUTO")
            letter_item->setText(check_letter.isEmpty()
                                     ? QStringLiteral("Auto")
                                     : QStringLiteral("Auto (") + check_letter + u')');

        const bool drive_present = !check_letter.isEmpty() && is_mounted(check_letter, drives);
        if (worker_threads.contains(name))
            status_item->setText(connecting);
        else if (drive_present)
            status_item->setText(mounted_text);
        else
            status_item->setText(unmounted);

        // Tested again: a drive can appear while its attempt still counts as connecting.
        const bool mounted = !check_letter.isEmpty() && is_mounted(check_letter, drives);
        QWidget* cell = table->cellWidget(row, open_drive_column);
        if (!mounted) {
            if (cell)
                table->removeCellWidget(row, open_drive_column);
            continue;
        }
        const OpenDriveButton* old = open_drive_button_in(cell);
        if (old && old->target_name == name && old->letter == check_letter)
            continue;
        auto* button = new OpenDriveButton(name, check_letter);
        button->setIcon(standard_icon(style(), QStyle::SP_DirIcon));
        button->setToolTip(translator().get(QStringLiteral("tooltip_open_drive"), std::nullopt,
                                            {{QStringLiteral("drive"), check_letter}}));
        connect(button, &QPushButton::clicked, this, [this, button] {
            guarded([&] { open_drive(button->letter, button->target_name); });
        });
        table->setCellWidget(row, open_drive_column, centred_cell(button));
    }
    if (adopted)
        _mask_mount_logs();
    _trim_mount_logs();
}

void Main::_mask_mount_logs() {
    mask_mount_logs(mount_log_secrets(cfg));
}

void Main::_trim_mount_logs() {
    if (_mount_logs_checked.isValid() &&
        !_mount_logs_checked.hasExpired(mount_times.mount_log_check_ms))
        return;
    _mount_logs_checked.start();
    // Every letter: a mount of an earlier run writes to its letter's log as well.
    QSet<QString> starting;
    for (auto it = worker_threads.cbegin(); it != worker_threads.cend(); ++it)
        starting.insert(active_letters.value(it.key()));
    QStringList letters;
    for (char c = 'A'; c <= 'Z'; ++c) {
        const QString letter = QLatin1Char(c) + QStringLiteral(":");
        // An attempt still starting may need its log to explain a failure.
        if (!starting.contains(letter))
            letters << letter;
    }
    trim_rclone_stderr_files(letters, mount_times.mount_log_limit);
}

void Main::open_drive(const QString& letter, const QString& target_name) {
    Q_UNUSED(target_name);
    const QString root = without_trailing_separators(letter);
    QString error;
    if (platform::layer().open_drive_root(root, &error))
        return;
    // The drive's root as this system names it ("X:\" on Windows, a folder here).
    QString drive_path = platform::layer().drive_root_path(root);
    if (drive_path.isEmpty())
        drive_path = root;
    dialogs().warning(
        this, translator().get(QStringLiteral("open_drive_error_title"), QStringLiteral("Error")),
        translator().get(
            QStringLiteral("open_drive_error_text"),
            QStringLiteral("Could not open drive \"") + drive_path + QStringLiteral("\":\n") +
                error,
            {{QStringLiteral("drive"), drive_path}, {QStringLiteral("error"), error}}));
}
