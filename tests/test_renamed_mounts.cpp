// A target renamed in the editor or by hand keeps its mount: real rclone mounts over a private
// sshd and FUSE, renamed while they connect, while they are up, and between two runs. A second
// target mounts the same remote, started first, so that taking the wrong mount shows.

#include "core/mount_worker.h"
#include "platform/platform.h"
#include "support/config_text.h"
#include "support/editor_script.h"
#include "support/mount_fixture.h"
#include "support/refresh_window.h"
#include "support/run_names.h"
#include "support/scripted_dialogs.h"
#include "support/sshd_fixture.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QtTest>

#include <memory>

namespace {

// Target names of this run alone (see run_names.h).
const QString old_name = run_name(QStringLiteral("Keyhost"));
const QString new_name = run_name(QStringLiteral("KeyShare"));
const QString bystander = run_name(QStringLiteral("bystander"));

} // namespace

class TestRenamedMounts : public QObject, public RefreshWindowFixture<> {
    Q_OBJECT
private:
    // A window on the config.ini that is there, each step of an unmount a tenth of a second
    // apart.
    void start_main() {
        open_window();
        main->mount_times.unmount_refresh_ms = 100;
        main->mount_times.cleanup_delay_ms = 100;
        main->mount_times.cleanup_refresh_ms = 100;
    }

    // Edits the target in the editor: `fields` as fill_editor takes them, then OK. The
    // letter the editor had selected when it opened.
    QString edit(const QString& name, const QStringList& fields) {
        main->table->selectRow(row_of(*main, name));
        QString selected;
        EditorScript script([&](TargetDialog* d) {
            selected = d->ed_letter->currentData().toString();
            fill_editor(d, fields);
            d->accept();
        });
        main->edit_target();
        if (!script.opened())
            return QStringLiteral("<no editor>");
        return selected;
    }

    bool refreshes_done() {
        return QTest::qWaitFor([&] { return main->auto_refresh_workers.isEmpty(); },
                               scaled_ms(20000));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(use_drive_folder()); }

    void init() { begin_window_test(); }
    void cleanup() { end_window_test(); }

    // Unmount, the cache sync, the auto-refresh and the editor's letter all reach the
    // renamed target's mount, and never the other target's mount of the same remote.
    void renamed_target_keeps_its_mount_data() {
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>(
            "renamed"); // "connecting", "mounted", "editor, restart", "by hand"
        for (const char* letter : {"K:", "AUTO"}) {
            const QByteArray kind =
                QByteArray(letter) == "AUTO" ? "automatic letter" : "fixed letter";
            QTest::addRow("%s, renamed while connecting", kind.constData())
                << letter << "connecting";
            QTest::addRow("%s, renamed while mounted", kind.constData()) << letter << "mounted";
            QTest::addRow("%s, renamed in the editor, then a restart", kind.constData())
                << letter << "editor, restart";
            QTest::addRow("%s, renamed by hand between two runs", kind.constData())
                << letter << "by hand";
        }
    }
    void renamed_target_keeps_its_mount() {
        QFETCH(QString, letter);
        QFETCH(QString, renamed);
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        AppFolders::write_file(sshd.served_dir() + QStringLiteral("/seen.txt"), "x\n");
        folders->write_config(
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(bystander, QStringLiteral("S:"), sshd) +
            sftp_target_config(old_name, letter, sshd));
        platform::Layer& sys = platform::layer();
        start_main();
        main->mount_one(bystander);
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(bystander), mount_limit_ms);
        const auto bystander_proc = main->proc_by_name.value(bystander);
        QVERIFY(bystander_proc);
        outside << bystander_proc;

        // A server that does not answer keeps the attempt connecting until it is renamed.
        if (renamed == u"connecting")
            QVERIFY(sshd.freeze() > 0);
        main->mount_one(old_name);
        const QString drive = main->active_letters.value(old_name);
        QCOMPARE(drive, letter == u"AUTO" ? QStringLiteral("Z:") : letter);
        if (renamed == u"connecting") {
            QCOMPARE(edit(old_name, {QStringLiteral("name=") + new_name}), letter);
            QCOMPARE(cell_text(*main, new_name, status_column),
                     QStringLiteral("status_connecting"));
            sshd.thaw();
        }
        const QString mounted_as = renamed == u"connecting" ? new_name : old_name;
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(mounted_as), mount_limit_ms);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        const auto proc = main->proc_by_name.value(mounted_as);
        QVERIFY(proc);
        outside << proc;
        QVERIFY(sys.drive_root_exists(drive));

        if (renamed == u"mounted" || renamed == u"editor, restart")
            QCOMPARE(edit(old_name, {QStringLiteral("name=") + new_name}), letter);
        if (renamed == u"editor, restart" || renamed == u"by hand") {
            main.reset(); // the mounts keep running
            if (renamed == u"by hand") {
                QByteArray text = AppFolders::read_file(folders->config_file());
                text.replace("[target:" + old_name.toUtf8() + "]",
                             "[target:" + new_name.toUtf8() + "]");
                folders->write_config(text);
            }
            start_main();
        }
        QVERIFY(!main->cfg.has_section(target_prefix + old_name));

        // The row shows the mount; the editor offers and keeps the target's own letter, which
        // its mount holds.
        main->refresh_status();
        QCOMPARE(cell_text(*main, new_name, status_column), QStringLiteral("status_mounted"));
        QCOMPARE(cell_text(*main, new_name, letter_column),
                 letter == u"AUTO" ? QStringLiteral("Auto (") + drive + u')' : drive);
        QCOMPARE(edit(new_name, {}), letter);
        QVERIFY(AppFolders::read_file(folders->config_file())
                    .contains("[target:" + new_name.toUtf8() + "]\r\nletter = " + letter.toUtf8()));

        // The cache sync counts both drives and refreshes the renamed one.
        main->action_refresh->trigger();
        QCOMPARE(messages, QStringList{"Aktualisierung für 2 Laufwerk(e) gestartet."});
        QVERIFY(refreshes_done());
        QCOMPARE(messages.size(), 1); // no failure
        QVERIFY2(folders->changed_roots.contains(drive + u'\\'),
                 qPrintable(folders->changed_roots.join(u' ')));

        // The auto-refresh has the mount's port: a refresh, no reconnect.
        const qsizetype told = folders->changed_roots.size();
        refresh_box(*main, new_name)->setChecked(true);
        QVERIFY(main->auto_refresh_workers.contains(new_name));
        QVERIFY(main->auto_refresh_reconnect_pending.isEmpty());
        QVERIFY(refreshes_done());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(folders->changed_roots.size(), told + 1);
        QVERIFY(!proc->has_ended());

        // Unmounting the new name ends the mount, and only that one.
        main->table->selectRow(row_of(*main, new_name));
        main->action_unmnt_sel->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(proc->has_ended(), scaled_ms(10000));
        QVERIFY(!process_alive(proc->pid()));
        QTRY_VERIFY_WITH_TIMEOUT(!sys.drive_root_exists(drive), scaled_ms(5000));
        QCOMPARE(mount_lines_of(old_name), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(cell_text(*main, new_name, status_column),
                                  QStringLiteral("status_unmounted"), scaled_ms(3000));
        QVERIFY(sys.drive_root_exists(QStringLiteral("S:")));
        QVERIFY(!bystander_proc->has_ended());
        QCOMPARE(cell_text(*main, bystander, status_column), QStringLiteral("status_mounted"));
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
    }
};

QTEST_MAIN(TestRenamedMounts)
#include "test_renamed_mounts.moc"
