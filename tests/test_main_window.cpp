// Building the main window: first start on empty folders, the layout and timers it leaves,
// the configuration errors that stop it, and the geometry it restores.

#include "core/errors.h"
#include "core/program_values.h"
#include "support/app_folders.h"
#include "support/scripted_dialogs.h"
#include "window/main_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QtTest>

#include "support/first_start.h"

namespace {
// Lets Qt write the value through a widget that is never shown, so the rows hold the real
// saveGeometry() format as base64 text and not a copy of its bytes.
QString geometry_text(const QRect& rect) {
    QWidget probe;
    probe.setGeometry(rect);
    return QString::fromLatin1(probe.saveGeometry().toBase64());
}
} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void first_start_on_empty_folders();
    void rclone_lookup_data();
    void rclone_lookup();
    void bad_configuration_data();
    void bad_configuration();
    void saved_geometry_data();
    void saved_geometry();
};

// Starts with a data folder but no configuration file. Building the window must write that file,
// read it back and leave the window hidden with its timers running.
void TestMainWindow::first_start_on_empty_folders() {
    // Declared before the window, since the window takes its paths from program_values(), which
    // the check below shows to point into these folders.
    AppFolders folders;
    // Records the dialogs that would have been shown, so the last check can demand that the start
    // raised none.
    ScriptedDialogs boxes;
    QVERIFY(QFileInfo(folders.data_dir()).isDir());
    QVERIFY(!QFileInfo::exists(folders.config_file()));
    QCOMPARE(program_values().ini_file, folders.config_file());

    Main window;
    QCOMPARE(AppFolders::read_file(folders.config_file()), kFirstStartConfig);
    QCOMPARE(window.ini_path, folders.config_file());
    // The extra parentheses keep the commas of the braced list from being read as further macro
    // arguments.
    QCOMPARE(window.cfg.sections(), (QStringList{"general", "target:web", "target:server"}));
    QVERIFY(!window.isVisible());

    // The client area: the rclone label on top, then the table, in a layout with 8 px margins.
    QVERIFY(window.centralWidget());
    QCOMPARE(window.central_layout->parentWidget(), window.centralWidget());
    QCOMPARE(window.central_layout->contentsMargins(), QMargins(8, 8, 8, 8));
    QVERIFY(window.lbl_rc && !window.lbl_rc->text().isEmpty());
    QCOMPARE(window.central_layout->indexOf(window.lbl_rc), 0);
    QCOMPARE(window.status_bar, window.statusBar());
    QVERIFY(!window.is_quitting);

    // No process, port, letter or worker may be registered yet: a first start writes example
    // targets but mounts none of them.
    QVERIFY(window.proc_by_name.isEmpty() && window.rc_ports.isEmpty() &&
            window.active_letters.isEmpty() && window.worker_threads.isEmpty() &&
            window.auto_refresh_workers.isEmpty() && window.auto_refresh_errors.isEmpty() &&
            window.auto_refresh_reconnect_pending.isEmpty());

    // Intervals in milliseconds. All three timers repeat and already run before the window is
    // shown, and as children of the window they are deleted with it.
    const QList<QPair<QTimer*, int>> timers = {{window.status_timer, 2000},
                                               {window.auto_refresh_timer, 10000},
                                               {window._show_event_timer, 500}};
    for (const auto& [timer, interval] : timers) {
        QVERIFY(timer);
        QCOMPARE(timer->parent(), &window);
        QCOMPARE(timer->interval(), interval);
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
    }

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Measured only once the window is exposed, because showing it can still change its size.
    QCOMPARE(window.size(), QSize(1020, 560));
    QVERIFY(boxes.calls.isEmpty());
}

void TestMainWindow::rclone_lookup_data() {
    QTest::addColumn<QByteArray>("general");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("expected"); // empty: any path
    QTest::addColumn<bool>("decoy");       // a file named like the hint in the current folder

    // A configured path that exists is taken as it stands.
    QTest::newRow("configured path")
        << QByteArray("rclone_path = /usr/bin/rclone\r\n") << true << "/usr/bin/rclone" << false;
    QTest::newRow("key absent: searched by name") << QByteArray() << true << "" << false;
    // The doubled sign is read as one, which gives /nowhere/100%/rclone. Nothing exists there, so
    // the lookup has to go on and find rclone by name.
    QTest::newRow("%% read as %") << QByteArray("rclone_path = /nowhere/100%%/rclone\r\n") << true
                                  << "" << false;
    // The process start never runs a bare name from the current folder, so the label must
    // not show it either.
    QTest::newRow("first-start hint beside a decoy in the current folder")
        << QByteArray("rclone_path = rclone.exe\r\n") << true << "" << true;
}

void TestMainWindow::rclone_lookup() {
    QFETCH(QByteArray, general);
    QFETCH(bool, found);
    QFETCH(QString, expected);
    QFETCH(bool, decoy);
    // The first row names this path, and the test relies on it as the rclone that is known to be
    // installed.
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/rclone")))
        QSKIP("rclone is not installed at /usr/bin/rclone");

    AppFolders folders;
    ScriptedDialogs boxes;
    // The row's text lands inside the general section. With the key absent, that section is simply
    // empty.
    AppFolders::write_file(folders.config_file(), "[general]\r\n" + general + "\r\n");
    QTemporaryDir current;
    const QString saved_current = QDir::currentPath();
    if (decoy) {
        const QString file = current.filePath(QStringLiteral("rclone.exe"));
        AppFolders::write_file(file, "#!/bin/sh\nexit 0\n");
        // Without the execute bit the decoy could be passed over for that reason alone, and the
        // row would prove nothing.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner));
        // The folder must be current while the window is built, since that is when rclone is
        // looked up.
        QVERIFY(QDir::setCurrent(current.path()));
    }
    Main window;
    // Put back before the first check, because a failing check returns at once and would leave
    // later tests in a folder that is about to be removed.
    QDir::setCurrent(saved_current);
    QCOMPARE(!window.rclone.isEmpty(), found);
    if (!expected.isEmpty())
        QCOMPARE(window.rclone, expected);
    QVERIFY(QFileInfo(window.rclone).isExecutable());
    if (decoy) {
        // An absolute path outside the decoy's folder shows that the bare name was not resolved
        // against the current folder.
        QVERIFY2(QDir::isAbsolutePath(window.rclone), qPrintable(window.rclone));
        QVERIFY(!window.rclone.startsWith(current.path()));
    }
}

// Each row gives the kind of the error and a piece of its message, so the reader of the message
// can find the cause.
void TestMainWindow::bad_configuration_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("names"); // a part of the message that names the cause

    QTest::newRow("no general section")
        << QByteArray("[target:web]\r\nhost = a\r\n") << "NoSectionError"
        << "'general'";
    // An empty file is not treated as a first start: only a missing file gets the built-in
    // configuration.
    QTest::newRow("empty file") << QByteArray("") << "NoSectionError"
                                << "'general'";
    QTest::newRow("bad line")
        << QByteArray("[general]\r\nrclone_path = rclone.exe\r\nno delimiter here\r\n")
        << "ParsingError"
        << "[line 3]";
    // The three bytes of the mark stand in front of the bracket, so the first line is not
    // recognized as a section header.
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF[general]\r\n") << "MissingSectionHeaderError"
        << "line: 1";
    QTest::newRow("general twice")
        << QByteArray("[general]\r\n[general]\r\n") << "DuplicateSectionError"
        << "general";
    // A percent sign must be doubled to stand for itself. Here a backslash follows it, so the
    // value cannot be read.
    QTest::newRow("lone % in rclone_path")
        << QByteArray("[general]\r\nrclone_path = C:\\100%\\rclone.exe\r\n")
        << "InterpolationSyntaxError"
        << "%";
}

// The error has to leave the constructor as an AppError. After that the folders must look as
// before: the same configuration bytes, no settings file and no dialog.
void TestMainWindow::bad_configuration() {
    QFETCH(QByteArray, content);
    QFETCH(QString, kind);
    QFETCH(QString, names);

    AppFolders folders;
    ScriptedDialogs boxes;
    AppFolders::write_file(folders.config_file(), content);
    try {
        Main window;
        QFAIL("the window was built");
    } catch (const AppError& e) {
        QCOMPARE(e.kind(), kind);
        QVERIFY2(e.message().contains(names), qPrintable(e.message()));
    }
    // Compared byte by byte, so a failed start may not repair, reformat or replace what the user
    // wrote.
    QCOMPARE(AppFolders::read_file(folders.config_file()), content);
    QVERIFY(!QFileInfo::exists(folders.settings_file()));
    QVERIFY(boxes.calls.isEmpty());
}

void TestMainWindow::saved_geometry_data() {
    QTest::addColumn<QString>("geometry");
    QTest::addColumn<QRect>("expected"); // null: built-in size

    const QRect saved(40, 30, 700, 450);
    QTest::newRow("restored") << geometry_text(saved) << saved;
    QTest::newRow("not base64") << "@@@ not base64 @@@" << QRect();
    // This decodes without trouble, but the bytes lack the header that Qt's geometry data begins
    // with, so the failure comes one step later than in the row above.
    QTest::newRow("base64 of no geometry")
        << QString::fromLatin1(QByteArray("hello world").toBase64()) << QRect();
    QTest::newRow("empty text") << "" << QRect();
}

// Unusable geometry must lead to the built-in size without a dialog, just like an empty entry.
void TestMainWindow::saved_geometry() {
    QFETCH(QString, geometry);
    QFETCH(QRect, expected);

    AppFolders folders;
    ScriptedDialogs boxes;
    AppFolders::write_file(folders.config_file(), AppFolders::general_only());
    // The rows hold no quotes or backslashes, so the text can go into the JSON string without
    // escaping.
    AppFolders::write_file(folders.settings_file(),
                           "{\"window_geometry\": \"" + geometry.toLatin1() + "\"}");
    Main window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A default QRect is null and marks the fallback rows. Only the size is compared there, since
    // the position is left to the window system. A restored window must match in position as well.
    if (expected.isNull()) {
        QCOMPARE(window.size(), QSize(1020, 560));
    } else {
        QCOMPARE(window.geometry(), expected);
    }
    QVERIFY(boxes.calls.isEmpty());
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
