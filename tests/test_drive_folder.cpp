#include "core/drive_letters.h"
#include "platform/platform.h"
#include "support/local_mount.h"
#include "support/mount_fixture.h"
#include "support/process_tree.h"
#include "support/wait_limits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <sys/stat.h>

namespace {

// lstat looks at a link itself and not at its target, so a link cannot pass for a private
// directory. The mask keeps the set-id and sticky bits beside the permissions, so 0700 also means
// that none of those is set. A failed call gives -1, which equals no mode and so fails the
// comparison.
int mode_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

} // namespace

// The drive folder of this machine, with real FUSE mounts of rclone in it.
class TestDriveFolder : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // The environment before the first test. A null array means that the variable was not set,
    // which restore() tells apart from one that was set but empty.
    QByteArray saved_root, saved_runtime, saved_config;
    QString folder; // the drive folder, reached through a link and with a blank in its name

    // Whether the mount table lists a mount on drive `letter`'s folder, live or dead.
    bool mount_listed(const QString& letter) const {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        // The kernel writes a blank in a path as \040.
        const QByteArray point =
            ' ' +
            QFile::encodeName(QDir(folder).canonicalPath() + u'/' + letter).replace(' ', "\\040") +
            ' ';
        return table.open(QIODevice::ReadOnly) && table.readAll().contains(point);
    }

    // A null value removes the variable instead of setting it to an empty text. The data-driven
    // test below also uses this as a plain setter, passing QByteArray() for a variable that must
    // be absent.
    static void restore(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

private Q_SLOTS:
    void initTestCase() {
        saved_root = qgetenv("VELMORA_DRIVE_ROOT");
        saved_runtime = qgetenv("XDG_RUNTIME_DIR");
        saved_config = qgetenv("XDG_CONFIG_HOME");
    }

    // Assigning the new QTemporaryDir destroys the previous one and removes its directory, so no
    // test finds entries of an earlier one.
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        QVERIFY(QDir().mkpath(tmp->filePath(QStringLiteral("drive folder"))));
        // The kernel's mount table lists resolved paths and writes a blank as \040. A mount made
        // through this link therefore stands there under another text than the one in
        // VELMORA_DRIVE_ROOT, and the mount tests pass only if the two are matched.
        QVERIFY(QFile::link(tmp->filePath(QStringLiteral("drive folder")),
                            tmp->filePath(QStringLiteral("via link"))));
        folder = tmp->filePath(QStringLiteral("via link"));
        qputenv("VELMORA_DRIVE_ROOT", folder.toLocal8Bit());
    }

    // Qt Test runs this after failed tests and after each data row too, so a variable changed by
    // one row cannot reach the next.
    void cleanup() {
        restore("VELMORA_DRIVE_ROOT", saved_root);
        restore("XDG_RUNTIME_DIR", saved_runtime);
        restore("XDG_CONFIG_HOME", saved_config);
    }

    // Paths are relative to the temporary directory. An empty drive_root or runtime means that the
    // variable is not set.
    void drive_folder_is_chosen_and_created_private_data() {
        QTest::addColumn<QString>("drive_root");
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own variable first") << "mine/drives"
                                            << "run"
                                            << "mine/drives";
        QTest::newRow("runtime folder next") << ""
                                             << "run"
                                             << "run/velmora-drives";
        // The word run-relative is a marker for the test body, which then sets XDG_RUNTIME_DIR to
        // the bare text run. A relative value has to be passed over, so the result is the same as
        // with no runtime folder.
        QTest::newRow("relative runtime folder is no runtime folder") << ""
                                                                      << "run-relative"
                                                                      << "config/Dunmere/drives";
        QTest::newRow("application data last") << ""
                                               << ""
                                               << "config/Dunmere/drives";
    }

    void drive_folder_is_chosen_and_created_private() {
        QFETCH(QString, drive_root);
        QFETCH(QString, runtime);
        QFETCH(QString, expected);
        const auto at = [&](const QString& rel) { return tmp->filePath(rel); };
        // init() has already set this variable, so the rows that test the later choices must
        // remove it first.
        restore("VELMORA_DRIVE_ROOT",
                drive_root.isEmpty() ? QByteArray() : at(drive_root).toLocal8Bit());
        if (runtime == QStringLiteral("run-relative"))
            qputenv("XDG_RUNTIME_DIR", "run");
        else
            restore("XDG_RUNTIME_DIR",
                    runtime.isEmpty() ? QByteArray() : at(runtime).toLocal8Bit());
        // Set in every row, so that a fallback to the application data lands in the temporary
        // directory and not in the user's own configuration.
        qputenv("XDG_CONFIG_HOME", at(QStringLiteral("config")).toLocal8Bit());

        // The expected folder does not exist yet, nor does its parent in the rows that lead to
        // mine/drives or config/Dunmere/drives, so the call has to create the whole path.
        const QString made = platform::layer().drive_folder();
        QCOMPARE(made, at(expected));
        QVERIFY(QFileInfo(made).isDir());
        QCOMPARE(mode_of(made), 0700);
        // The letter is put in capitals for the path: q: becomes the entry Q: in the drive folder.
        QCOMPARE(platform::layer().drive_root_path(QStringLiteral("q:")),
                 at(expected) + QStringLiteral("/Q:"));
    }

    void texts_that_are_no_drive_are_refused_data() {
        QTest::addColumn<QString>("letter");
        QTest::newRow("two letters") << "XY";
        QTest::newRow("no colon") << "X";
        // Joined to the drive folder unchecked, this would name an entry X: next to that folder.
        // The listing of the temporary directory in the test would show it.
        QTest::newRow("leads out of the folder") << "../X:";
        QTest::newRow("digit") << "1:";
        QTest::newRow("trailing slash") << "X:/";
    }

    void texts_that_are_no_drive_are_refused() {
        QFETCH(QString, letter);
        const platform::Layer& sys = platform::layer();
        QVERIFY(sys.drive_root_path(letter).isEmpty());
        QVERIFY(!sys.drive_root_exists(letter));
        QVERIFY(!sys.prepare_mount_point(letter));
        // This call returns nothing, so its effect can only be seen in the two listings below,
        // which is why it comes before them.
        sys.release_drive(letter);
        // Nothing was created beside or above the drive folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"drive folder", "via link"}));
    }

    // A directory named like a drive is not enough: without a mount on it the letter counts as
    // neither mounted nor used.
    void plain_folder_is_no_drive() {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("X:")));
        QVERIFY(!is_mounted(QStringLiteral("X:")));
        QVERIFY(!used_drive_letters().contains(QStringLiteral("X:")));
        QVERIFY(is_mounted(QString())); // the current root, as on Windows
    }

    void live_dead_and_cleared_mount() {
        SKIP_WITHOUT_FUSE();
        const platform::Layer& sys = platform::layer();
        const QString source = tmp->filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));

        QVERIFY(sys.prepare_mount_point(QStringLiteral("X:")));
        const QString drive = QDir(folder).filePath(QStringLiteral("X:"));
        QVERIFY(QFileInfo(drive).isDir());
        QCOMPARE(mode_of(drive), 0700);

        LocalMount mount(folder, QStringLiteral("X:"), source);
        QVERIFY2(mount.start(), qPrintable(mount.why()));

        QVERIFY(is_mounted(QStringLiteral("X:")));
        QVERIFY(is_mounted(QStringLiteral("x:\\")));
        QVERIFY(!is_mounted(QStringLiteral("Y:")));
        QVERIFY(used_drive_letters().contains(QStringLiteral("X:")));
        QVERIFY(!available_drive_letters().contains(QStringLiteral("X:")));
        QCOMPARE(next_available_drive_letter({QStringLiteral("Z:"), QStringLiteral("Y:")}),
                 QStringLiteral("W:"));
        // A live drive is not taken over.
        QVERIFY(!sys.prepare_mount_point(QStringLiteral("X:")));
        QVERIFY(QFileInfo::exists(drive + QLatin1Char('/') + LocalMount::marker_name()));

        // A dead mount is no drive as soon as its rclone has gone, for the automatic letter
        // choice too; it stays listed until the next mount there clears it.
        mount.kill_rclone();
        QVERIFY(!is_mounted(QStringLiteral("X:")));
        QVERIFY(!used_drive_letters().contains(QStringLiteral("X:")));
        QCOMPARE(next_available_drive_letter({QStringLiteral("Z:"), QStringLiteral("Y:")}),
                 QStringLiteral("X:"));
        QVERIFY(mount_listed(QStringLiteral("X:")));

        QVERIFY(sys.prepare_mount_point(QStringLiteral("X:")));
        QVERIFY(!mount_listed(QStringLiteral("X:")));
        QVERIFY(!used_drive_letters().contains(QStringLiteral("X:")));
        QVERIFY(QFileInfo(drive).isDir());
        QCOMPARE(next_available_drive_letter({QStringLiteral("Z:"), QStringLiteral("Y:")}),
                 QStringLiteral("X:"));
    }

    void drive_is_live_while_its_rclone_runs_data() {
        QTest::addColumn<QString>("rclone"); // what becomes of the mount's rclone
        QTest::addColumn<bool>("live");
        QTest::newRow("running") << "running" << true;
        QTest::newRow("stopped, every request to it hangs") << "stopped" << true;
        QTest::newRow("ended, not reaped yet") << "zombie" << false;
        QTest::newRow("ended and reaped") << "reaped" << false;
    }

    // Whether a FUSE drive is live follows its rclone process alone: a stopped one still
    // serves it, an ended one (reaped or not) does not. No answer waits on the mount, and
    // only a dead one is cleared for the next mount.
    void drive_is_live_while_its_rclone_runs() {
        QFETCH(QString, rclone);
        QFETCH(bool, live);
        SKIP_WITHOUT_FUSE();
        const platform::Layer& sys = platform::layer();
        const QString source = tmp->filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));
        QFile marker(QDir(source).filePath(LocalMount::marker_name()));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QVERIFY(sys.prepare_mount_point(QStringLiteral("X:")));
        // As the program starts a mount, and reaped only through the handle.
        QString error;
        const auto mount =
            sys.start_process(QStringLiteral("rclone"),
                              {QStringLiteral("mount"), source, QStringLiteral("X:"),
                               QStringLiteral("--config"), QStringLiteral("/dev/null")},
                              folder, {}, &error);
        QVERIFY2(mount, qPrintable(error));
        const auto pid = static_cast<pid_t>(mount->pid());
        QProcess lister;
        const auto end = qScopeGuard([&] {
            ::kill(pid, SIGCONT);
            mount->kill();
            mount->wait_for_end(5000);
            sys.release_drive(QStringLiteral("X:"));
        });
        const QString drive = QDir(folder).filePath(QStringLiteral("X:"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(drive + u'/' + LocalMount::marker_name()),
                                 scaled_ms(20000));

        if (rclone == u"stopped") {
            QVERIFY(::kill(pid, SIGSTOP) == 0);
            QVERIFY(start_listing(lister, drive + u'/'));
            QTRY_VERIFY_WITH_TIMEOUT(waits_on_fuse(lister.processId()), scaled_ms(10000));
        } else if (rclone != u"running") {
            QVERIFY(::kill(pid, SIGKILL) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(is_zombie(pid), scaled_ms(5000));
            if (rclone == u"reaped")
                QVERIFY(mount->wait_for_end(5000));
        }

        // Asked on a thread of its own, so that a question that waits on the stopped rclone
        // fails the test instead of hanging it.
        auto asked = std::async(std::launch::async, [&] {
            return QList<bool>{is_mounted(QStringLiteral("X:")),
                               used_drive_letters().contains(QStringLiteral("X:")),
                               available_drive_letters().contains(QStringLiteral("X:")),
                               sys.prepare_mount_point(QStringLiteral("X:"))};
        });
        const bool in_time =
            asked.wait_for(std::chrono::milliseconds(scaled_ms(2000))) == std::future_status::ready;
        if (!in_time)
            ::kill(pid, SIGCONT); // lets the question return
        QVERIFY2(in_time, "a question about the drive waited on its stopped rclone");
        QCOMPARE(asked.get(), (QList<bool>{live, live, !live, !live}));
        QCOMPARE(mount_listed(QStringLiteral("X:")), live);
        if (rclone == u"stopped")
            QCOMPARE(lister.state(), QProcess::Running);
    }

    // One reading of the mount table for many drives: a live mount, a dead one, a mount
    // inside a drive folder that is not on its root, and one outside the drive folder.
    void one_reading_answers_for_every_drive() {
        SKIP_WITHOUT_FUSE();
        const platform::Layer& sys = platform::layer();
        QTemporaryDir live_source, dead_source, inner_source, outer_source;
        for (const char* letter : {"X:", "W:", "V:"})
            QVERIFY(sys.prepare_mount_point(QString::fromLatin1(letter)));
        QVERIFY(QDir(folder).mkpath(QStringLiteral("V:/inner")));
        QVERIFY(QDir(tmp->path()).mkdir(QStringLiteral("outside")));
        LocalMount live(folder, QStringLiteral("X:"), live_source.path());
        LocalMount dead(folder, QStringLiteral("W:"), dead_source.path());
        LocalMount inner(QDir(folder).filePath(QStringLiteral("V:")), QStringLiteral("inner"),
                         inner_source.path());
        LocalMount outer(tmp->path(), QStringLiteral("outside"), outer_source.path());
        for (LocalMount* mount : {&live, &dead, &inner, &outer})
            QVERIFY2(mount->start(), qPrintable(mount->why()));
        dead.kill_rclone();

        const platform::DriveSnapshot drives = sys.drive_snapshot();
        const auto bit = [](char letter) { return quint32(1) << (letter - 'A'); };
        // A live mount holds its letter, on the root or inside it; a dead one does not.
        QCOMPARE(drives.logical_drives(), std::optional<quint32>(bit('X') | bit('V')));
        QVERIFY(drives.root_exists(QStringLiteral("X:")));
        QVERIFY(!drives.root_exists(QStringLiteral("W:")));
        QVERIFY(!drives.root_exists(QStringLiteral("V:")));
        QVERIFY(!drives.root_exists(QStringLiteral("U:")));
        QVERIFY(drives.root_exists(QString()));
        QVERIFY(!drives.root_exists(QStringLiteral("../X:")));
        // The one-question calls give the snapshot's answers.
        QCOMPARE(sys.logical_drives(), drives.logical_drives());
        QVERIFY(sys.drive_root_exists(QStringLiteral("X:")));
        QVERIFY(!sys.drive_root_exists(QStringLiteral("W:")));

        // A snapshot taken after the live mount ended no longer lists it.
        live.clean_up();
        const platform::DriveSnapshot later = sys.drive_snapshot();
        QCOMPARE(later.logical_drives(), std::optional<quint32>(bit('V')));
        QVERIFY(!later.root_exists(QStringLiteral("X:")));
    }

    void release_drive_unmounts_a_live_drive() {
        SKIP_WITHOUT_FUSE();
        const QString source = tmp->filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir(folder).mkdir(QStringLiteral("V:")));
        LocalMount mount(folder, QStringLiteral("V:"), source);
        QVERIFY2(mount.start(), qPrintable(mount.why()));
        QVERIFY(used_drive_letters().contains(QStringLiteral("V:")));

        platform::layer().release_drive(QStringLiteral("v:"));
        QVERIFY(!is_mounted(QStringLiteral("V:")));
        QVERIFY(!used_drive_letters().contains(QStringLiteral("V:")));
    }

    // A link to a directory looks like a directory to calls that follow links. Accepting it would
    // put the mount over a directory outside the drive folder.
    void a_link_in_place_of_the_drive_is_refused() {
        const QString elsewhere = tmp->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, QDir(folder).filePath(QStringLiteral("X:"))));
        QVERIFY(!platform::layer().prepare_mount_point(QStringLiteral("X:")));
    }
};

QTEST_GUILESS_MAIN(TestDriveFolder)
#include "test_drive_folder.moc"
