#include "core/drive_letters.h"
#include "platform/platform.h"
#include "support/local_mount.h"
#include "support/wait_limits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace {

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

    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        QVERIFY(QDir().mkpath(tmp->filePath(QStringLiteral("drive folder"))));
        QVERIFY(QFile::link(tmp->filePath(QStringLiteral("drive folder")),
                            tmp->filePath(QStringLiteral("via link"))));
        folder = tmp->filePath(QStringLiteral("via link"));
        qputenv("VELMORA_DRIVE_ROOT", folder.toLocal8Bit());
    }

    void cleanup() {
        restore("VELMORA_DRIVE_ROOT", saved_root);
        restore("XDG_RUNTIME_DIR", saved_runtime);
        restore("XDG_CONFIG_HOME", saved_config);
    }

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
        restore("VELMORA_DRIVE_ROOT",
                drive_root.isEmpty() ? QByteArray() : at(drive_root).toLocal8Bit());
        if (runtime == QStringLiteral("run-relative"))
            qputenv("XDG_RUNTIME_DIR", "run");
        else
            restore("XDG_RUNTIME_DIR",
                    runtime.isEmpty() ? QByteArray() : at(runtime).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", at(QStringLiteral("config")).toLocal8Bit());

        const QString made = platform::layer().drive_folder();
        QCOMPARE(made, at(expected));
        QVERIFY(QFileInfo(made).isDir());
        QCOMPARE(mode_of(made), 0700);
        QCOMPARE(platform::layer().drive_root_path(QStringLiteral("q:")),
                 at(expected) + QStringLiteral("/Q:"));
    }

    void texts_that_are_no_drive_are_refused_data() {
        QTest::addColumn<QString>("letter");
        QTest::newRow("two letters") << "XY";
        QTest::newRow("no colon") << "X";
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
        sys.release_drive(letter);
        // Nothing was created beside or above the drive folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"drive folder", "via link"}));
    }

    void plain_folder_is_no_drive() {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("X:")));
        QVERIFY(!is_mounted(QStringLiteral("X:")));
        QVERIFY(!used_drive_letters().contains(QStringLiteral("X:")));
        QVERIFY(is_mounted(QString())); // the current root, as on Windows
    }

    void live_dead_and_cleared_mount() {
        const QString missing = LocalMount::missing_component();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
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

        // A dead mount is no drive once its test in the background has answered, for the
        // automatic letter choice too; it stays listed until the next mount there clears it.
        mount.kill_rclone();
        QTRY_VERIFY_WITH_TIMEOUT(!is_mounted(QStringLiteral("X:")), scaled_ms(5000));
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

    // One reading of the mount table for many drives: a live mount, a dead one, a mount
    // inside a drive folder that is not on its root, and one outside the drive folder.
    void one_reading_answers_for_every_drive() {
        const QString missing = LocalMount::missing_component();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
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
        QTRY_VERIFY_WITH_TIMEOUT(!sys.drive_root_exists(QStringLiteral("W:")), scaled_ms(5000));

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
        const QString missing = LocalMount::missing_component();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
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

    void a_link_in_place_of_the_drive_is_refused() {
        const QString elsewhere = tmp->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, QDir(folder).filePath(QStringLiteral("X:"))));
        QVERIFY(!platform::layer().prepare_mount_point(QStringLiteral("X:")));
    }
};

QTEST_GUILESS_MAIN(TestDriveFolder)
#include "test_drive_folder.moc"
