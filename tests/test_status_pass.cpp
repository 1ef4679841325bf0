// The status pass over a mix of targets on real drives: live, dead and absent mounts with
// fixed letters, automatic letters with and without a mount of an earlier run, no letter.
// The table must read as it always did, with one process listing for the whole pass.

#include "mounting/open_drive_button.h"
#include "support/mount_fixture.h"
#include "support/run_names.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace {

// Carried by a running rclone: a name of this run alone (see run_names.h).
const QString left_over = run_name(QStringLiteral("left over"));

// Lets the real process listing answer and counts how often it is asked.
class CountingFolders : public WindowFixture {
public:
    mutable int listings = 0;
    std::optional<QStringList> rclone_command_lines(int timeout_ms) const override {
        ++listings;
        return WindowFixture::rclone_command_lines(timeout_ms);
    }
};

// The letter and status of a row and its open-drive button as "<letter> for <target>", or "-".
QStringList row_view(const Main& main, int row) {
    const TargetTableWidget* table = main.table;
    QWidget* cell = table->cellWidget(row, open_drive_column);
    const OpenDriveButton* button = cell ? cell->findChild<OpenDriveButton*>() : nullptr;
    return {table->item(row, letter_column)->text(), table->item(row, status_column)->text(),
            button ? button->letter + QStringLiteral(" for ") + button->target_name
                   : QStringLiteral("-")};
}

} // namespace

class TestStatusPass : public QObject, public MountFixture {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(use_drive_folder()); }
    void cleanup() { end_mounts(); }

    void mixed_targets_read_as_before() {
        SKIP_WITHOUT_FUSE();
        QTemporaryDir live_source, dead_source, earlier_source;
        LocalMount live(drives.path(), QStringLiteral("X:"), live_source.path());
        LocalMount dead(drives.path(), QStringLiteral("W:"), dead_source.path());
        for (const char* letter : {"X:", "W:", "Y:"})
            QVERIFY(platform::layer().prepare_mount_point(QString::fromLatin1(letter)));
        QVERIFY2(live.start(), qPrintable(live.why()));
        QVERIFY2(dead.start(), qPrintable(dead.why()));
        dead.kill_rclone();

        // An earlier run's mount of an automatic-letter target, found by its volume name.
        QProcess earlier;
        earlier.setWorkingDirectory(drives.path());
        earlier.setStandardOutputFile(QProcess::nullDevice());
        earlier.setStandardErrorFile(QProcess::nullDevice());
        earlier.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        earlier.start(QStringLiteral("rclone"),
                      {QStringLiteral("mount"), QStringLiteral(":local:") + earlier_source.path(),
                       QStringLiteral("Y:"), QStringLiteral("--config"),
                       QStringLiteral("/dev/null"), QStringLiteral("--volname"), left_over});
        const QString earlier_root = QDir(drives.path()).filePath(QStringLiteral("Y:"));
        QTRY_VERIFY_WITH_TIMEOUT(platform::layer().drive_root_exists(QStringLiteral("Y:")), 20000);

        CountingFolders folders;
        folders.write_config(WindowFixture::general_section() +
                             "[target:live]\r\nletter = X:\r\n\r\n"
                             "[target:dead]\r\nletter = W:\r\n\r\n"
                             "[target:idle]\r\nletter = V:\r\n\r\n"
                             "[target:" +
                             left_over.toUtf8() +
                             "]\r\nletter = AUTO\r\n\r\n"
                             "[target:fresh]\r\nletter = auto\r\n\r\n"
                             "[target:also fresh]\r\nletter = AUTO\r\ntype = dropbox\r\n\r\n"
                             "[target:blank]\r\n\r\n");
        boxes = std::make_unique<ScriptedDialogs>();
        const auto main = std::make_unique<Main>();

        const QList<QStringList> expected = {
            {"X:", "status_mounted", "X: for live"},
            {"W:", "status_unmounted", "-"}, // listed, but its rclone is gone
            {"V:", "status_unmounted", "-"},
            {"Auto (Y:)", "status_mounted", "Y: for " + left_over},
            {"Auto", "status_unmounted", "-"},
            {"Auto", "status_unmounted", "-"},
            {"", "status_unmounted", "-"},
        };
        QCOMPARE(main->table->rowCount(), int(expected.size()));
        for (int row = 0; row < int(expected.size()); ++row)
            QCOMPARE(row_view(*main, row), expected.at(row));
        QCOMPARE(main->active_letters.value(left_over), QStringLiteral("Y:"));
        // Three automatic targets looked for in one listing; no search for the empty letter.
        QCOMPARE(folders.listings, 1);
        QVERIFY(!main->_discovery_checked.contains(QStringLiteral("blank")));

        // A later pass searches no more and reads the same.
        main->refresh_status();
        QCOMPARE(folders.listings, 1);
        for (int row = 0; row < int(expected.size()); ++row)
            QCOMPARE(row_view(*main, row), expected.at(row));

        // The earlier run's drive goes away: the next pass drops its button and status.
        earlier.terminate();
        QVERIFY(earlier.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!platform::layer().drive_root_exists(QStringLiteral("Y:")), 10000);
        main->refresh_status();
        QCOMPARE(row_view(*main, 3),
                 (QStringList{"Auto (Y:)", "status_unmounted", "-"})); // the letter stays held
        QVERIFY(QDir(earlier_root).exists());
    }
};

QTEST_MAIN(TestStatusPass)
#include "test_status_pass.moc"
