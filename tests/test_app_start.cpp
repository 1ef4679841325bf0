// The start of the program: the window shown by the event loop, and a failed start reported
// with its box, on standard error and with exit status 1, both in-process and with the
// real executable.

#include "core/errors.h"
#include "platform/platform.h"
#include "support/app_folders.h"
#include "support/scripted_dialogs.h"
#include "window/app_start.h"
#include "window/main_window.h"
#include "window/startup_warmup.h"

#include <QApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "support/first_start.h"
#include "support/program_run.h"
#include "support/run_names.h"
#include "support/wait_limits.h"

namespace {
// Opening of the start error text, expected both in the box and on standard error.
const QString error_head = QStringLiteral("Fehler beim Start von Velmora:\n\n");

// Collects the program's windows among all top-level widgets, so a test can count them while the
// loop runs and check that none is left afterwards.
QList<Main*> main_windows() {
    QList<Main*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Main*>(widget))
            found.append(window);
    return found;
}

// The normal geometry inside a block of QWidget::saveGeometry.
QRect normal_geometry(const QByteArray& block) {
    // Reads the fields in the order they were written; frame is not needed but must be read to get
    // to normal. A block with another magic number gives a null rectangle, so the size comparison
    // in the caller fails.
    QDataStream stream(block);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    stream >> magic >> major >> minor >> frame >> normal;
    return magic == 0x1D9D0CB ? normal : QRect();
}

// The real executable with its folders under `base` (an empty folder unless prepared).
class Run : public ProgramRun {
public:
    explicit Run(const QString& base, const QString& temp = QString())
        : ProgramRun(qEnvironmentVariable("VELMORA_EXE"), base, temp) {}
};
} // namespace

// Covers a start at two levels: run_application() called in this process, with boxes recorded by
// ScriptedDialogs, and the built program run as a child with private folders, judged by its exit
// code, standard error and files.
class TestAppStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void start_error_text_data();
    void start_error_text();
    void loop_runs_with_the_window_shown();
    void start_listing_serves_one_pass_only();
    void failed_start_in_process_data();
    void failed_start_in_process();
    void first_start_of_the_program();
    void failed_start_of_the_program_data();
    void failed_start_of_the_program();
    void unusable_data_folder_ends_silently();
    void no_display_is_a_failed_start_data();
    void no_display_is_a_failed_start();
    void start_secures_the_data_folder();
};

void TestAppStart::initTestCase() {
    // A skip in initTestCase() skips the whole class, the in-process tests included.
    if (qEnvironmentVariable("VELMORA_EXE").isEmpty() ||
        !QFileInfo(qEnvironmentVariable("VELMORA_EXE")).isExecutable())
        QSKIP("VELMORA_EXE does not name the built program");
}

void TestAppStart::start_error_text_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("kind and message")
        << "NoSectionError"
        << "No section: 'general'" << error_head + "NoSectionError: No section: 'general'\n";
    // An empty message also drops the colon: "OSError", not "OSError: ".
    QTest::newRow("kind only") << "OSError"
                               << "" << error_head + "OSError\n";
}

void TestAppStart::start_error_text() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    // The leading :: picks the program's function; the test method of the same name would hide it.
    QCOMPARE(::start_error_text(AppError(kind, message)), expected);
    QCOMPARE(START_ERROR_CAPTION, QString::fromUtf8("Velmora \xE2\x80\x93 Fehler"));
}

void TestAppStart::start_listing_serves_one_pass_only() {
    if (!QFile::exists(QStringLiteral("/usr/bin/rclone")))
        QSKIP("rclone is not installed");
    QVERIFY(!take_startup_rclone_lines());
    // Running before the warm-up starts, as the mount of an earlier run would be.
    const QString marker =
        QStringLiteral("--volname ") + run_name(QStringLiteral("warmup-listing-marker"));
    QProcess rclone;
    rclone.setStandardOutputFile(QProcess::nullDevice());
    rclone.setStandardErrorFile(QProcess::nullDevice());
    rclone.start(QStringLiteral("/usr/bin/rclone"),
                 {QStringLiteral("rcd"), QStringLiteral("--rc-addr"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--"),
                  marker});
    QVERIFY(rclone.waitForStarted());
    const auto stop = qScopeGuard([&] {
        rclone.kill();
        rclone.waitForFinished();
    });
    const auto listed = [&] {
        const auto lines = platform::layer().rclone_command_lines(5000);
        return lines && !lines->filter(marker).isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(listed(), scaled_ms(5000));

    {
        const StartupWarmup warmup;
        const std::optional<QStringList> first = take_startup_rclone_lines();
        QVERIFY(first);
        QCOMPARE(first->filter(marker).size(), 1);
        // Later passes must see processes that ended since.
        QVERIFY(!take_startup_rclone_lines());
    }
    const StartupWarmup later;
    finish_startup_warmup();
    QVERIFY(!take_startup_rclone_lines());
}

void TestAppStart::loop_runs_with_the_window_shown() {
    AppFolders folders;
    ScriptedDialogs boxes;
    QSize shown;
    bool visible = false;
    int windows = 0;
    // Queued before the loop exists, so it runs as soon as run_application() enters it. Results
    // are only stored here and compared after the loop has ended.
    QTimer::singleShot(0, qApp, [&] {
        const QList<Main*> found = main_windows();
        windows = static_cast<int>(found.size());
        if (!found.isEmpty()) {
            visible = found.first()->isVisible();
            shown = found.first()->size();
        }
        // An arbitrary status other than 0 and the 1 of a failed start, so the comparison proves
        // that the loop's own status is handed back.
        QCoreApplication::exit(7);
    });
    QCOMPARE(run_application(*qApp), 7);
    QCOMPARE(windows, 1);
    QVERIFY(visible);
    QCOMPARE(shown, QSize(1020, 560));
    // Closing the last window must not end the program by itself.
    QVERIFY(!qApp->quitOnLastWindowClosed());
    // "[general]" is 9 bytes and the line end 2, so the first 11 bytes show that the start wrote
    // the configuration with CRLF.
    QCOMPARE(AppFolders::read_file(folders.config_file()).left(11), QByteArray("[general]\r\n"));
    QVERIFY(boxes.calls.isEmpty());
    // The window must be gone once run_application() has returned.
    QVERIFY(main_windows().isEmpty());
}

void TestAppStart::failed_start_in_process_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("description");
    // The file is well formed but lacks the section the program needs, unlike the next row, which
    // cannot be parsed.
    QTest::newRow("no general section")
        << QByteArray("[target:web]\r\nhost = a\r\n") << "NoSectionError: No section: 'general'\n";
    QTest::newRow("bad line") << QByteArray("[general]\r\nthis line has no delimiter\r\n")
                              << "ParsingError: Source contains parsing errors: '%1'\n\t[line 2]\n";
}

void TestAppStart::failed_start_in_process() {
    QFETCH(QByteArray, content);
    QFETCH(QString, description);
    AppFolders folders;
    ScriptedDialogs boxes;
    AppFolders::write_file(folders.config_file(), content);
    // Filled in only where the placeholder occurs, since arg() prints a warning for a text without
    // one.
    if (description.contains(QStringLiteral("%1")))
        description = description.arg(folders.config_file());

    QCOMPARE(run_application(*qApp), 1);
    QCOMPARE(boxes.calls.size(), 1);
    const DialogCall& box = boxes.calls.first();
    QCOMPARE(box.kind, DialogKind::critical);
    // No parent, because the start failed before there was a window to own the box.
    QCOMPARE(box.parent, nullptr);
    QCOMPARE(box.title, START_ERROR_CAPTION);
    QCOMPARE(box.text, error_head + description);
    QVERIFY(main_windows().isEmpty());
    // A configuration that could not be read must be left byte for byte as it was, not replaced by
    // the defaults.
    QCOMPARE(AppFolders::read_file(folders.config_file()), content);
}

void TestAppStart::first_start_of_the_program() {
    QTemporaryDir base;
    Run run(base.path());
    run.process.start();
    QVERIFY(run.process.waitForStarted(5000));

    // The application-data folder at once; config.ini once the window is built; the
    // settings 300 ms after the window was shown.
    const QString data = base.path() + QStringLiteral("/config/Dunmere");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(data + QStringLiteral("/settings.json")).isFile(),
                             scaled_ms(15000));
    QCOMPARE(run.process.state(), QProcess::Running);
    QCOMPARE(QFileInfo(data).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
             QFile::Permissions());
    QCOMPARE(AppFolders::read_file(data + QStringLiteral("/config.ini")), kFirstStartConfig);
    // Nothing else is made in the configuration folder.
    QCOMPARE(QDir(base.path() + QStringLiteral("/config"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("Dunmere")});

    const QJsonObject settings =
        QJsonDocument::fromJson(AppFolders::read_file(data + QStringLiteral("/settings.json")))
            .object();
    const QByteArray geometry =
        QByteArray::fromBase64(settings.value("window_geometry").toString().toLatin1());
    QCOMPARE(normal_geometry(geometry).size(), QSize(1020, 560));
    QVERIFY(settings.value("language").isString());

    run.process.terminate();
    QVERIFY(run.process.waitForFinished(5000));
}

void TestAppStart::failed_start_of_the_program_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("description");
    QTest::newRow("no general section")
        << QByteArray("[target:web]\r\nhost = a\r\n") << "NoSectionError: No section: 'general'\n";
    QTest::newRow("bad line") << QByteArray("[general]\r\n= value without key\r\n")
                              << "ParsingError: Source contains parsing errors: '%1'\n\t[line 2]\n";
}

void TestAppStart::failed_start_of_the_program() {
    QFETCH(QByteArray, content);
    QFETCH(QString, description);
    QTemporaryDir base;
    const QString data = base.path() + QStringLiteral("/config/Dunmere");
    // The program has not run yet, so its folder must be made here before the faulty configuration
    // can be placed in it.
    QVERIFY(QDir().mkpath(data));
    const QString config = data + QStringLiteral("/config.ini");
    AppFolders::write_file(config, content);
    if (description.contains(QStringLiteral("%1")))
        description = description.arg(config);

    Run run(base.path());
    run.process.start();
    QVERIFY(run.process.waitForFinished(15000));
    // Checked first because an exit code means something only after a normal exit, not after a
    // crash.
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 1);
    const QString err = QString::fromUtf8(run.process.readAllStandardError());
    // The console gets the caption on a line of its own, followed by the same text the box shows.
    QVERIFY2(err.contains(START_ERROR_CAPTION + u'\n' + error_head + description), qPrintable(err));
    QCOMPARE(AppFolders::read_file(config), content);
    // The start ended before any window could save its settings.
    QVERIFY(!QFileInfo::exists(data + QStringLiteral("/settings.json")));
}

void TestAppStart::unusable_data_folder_ends_silently() {
    // No folder can be made under the settings base, and the temporary fallback belongs to
    // no one safe: the values cannot be fixed, so the program ends before any window.
    QTemporaryDir base;
    QVERIFY(QDir().mkpath(base.path() + QStringLiteral("/tmp/Dunmere")));
    // Mode 0705: the fallback folder exists and is writable for its owner, but others can read and
    // enter it, so the program has to refuse it.
    QFile::setPermissions(base.path() + QStringLiteral("/tmp/Dunmere"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                              QFile::ReadOther | QFile::ExeOther);
    // A regular file in the place of the settings base makes creating any folder below it fail,
    // even for root.
    AppFolders::write_file(base.path() + QStringLiteral("/config"), "a file, not a folder");

    // The second argument sets TMPDIR, which leads the program to the prepared fallback folder.
    Run run(base.path(), base.path() + QStringLiteral("/tmp"));
    run.process.start();
    QVERIFY(run.process.waitForFinished(15000));
    QCOMPARE(run.process.exitCode(), 1);
    // Both the caption and the error text contain this word, so its absence shows that the usual
    // start error was not reported.
    QVERIFY(!run.process.readAllStandardError().contains("Fehler"));
    // Nothing may have been written to the refused folder either.
    QVERIFY(!QFileInfo::exists(base.path() + QStringLiteral("/tmp/Dunmere/config.ini")));
}

void TestAppStart::no_display_is_a_failed_start_data() {
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; null: unset
    QTest::addColumn<QString>("display");  // DISPLAY; null: unset
    QTest::addColumn<QString>("message");
    const QString none = "RuntimeError: No display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    QTest::newRow("default plugin") << QString() << QString() << none;
    QTest::newRow("X plugin named") << "xcb" << QString() << none;
    // A display that is named but not there: Qt's own refusal, through the same path.
    QTest::newRow("display not there") << "xcb"
                                       << ":4242"
                                       << "RuntimeError: This application failed to start";
}

void TestAppStart::no_display_is_a_failed_start() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, message);
    // This socket would mean that display :4242 really exists, and the program would then start
    // instead of failing.
    if (!display.isNull() && QFileInfo::exists("/tmp/.X11-unix/X4242"))
        QSKIP("an X server runs on display :4242");
    QTemporaryDir base;
    Run run(base.path());
    // Run has set the offscreen plugin, with which the program needs no display. It is removed
    // along with both display variables, and then only what the row names is put back.
    QProcessEnvironment env = run.process.processEnvironment();
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isNull())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isNull())
        env.insert(QStringLiteral("DISPLAY"), display);
    run.process.setProcessEnvironment(env);
    run.process.start();
    QVERIFY(run.process.waitForFinished(15000));
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 1);
    const QString err = QString::fromUtf8(run.process.readAllStandardError());
    // Looks for the text anywhere in the output, so a row may give only the beginning of a
    // message, and other lines may surround it.
    QVERIFY2(err.contains(START_ERROR_CAPTION + u'\n' + error_head + message), qPrintable(err));
}

// Copies that interrupted saves left behind go, loose modes are tightened; other files and
// another user's files stay.
void TestAppStart::start_secures_the_data_folder() {
    QTemporaryDir base;
    const QString data = base.path() + QStringLiteral("/config/Dunmere");
    QVERIFY(QDir().mkpath(data));
    const auto in_data = [&](const char* name) { return data + u'/' + QLatin1String(name); };
    AppFolders::write_file(in_data("config.ini"), kFirstStartConfig);
    AppFolders::write_file(in_data("settings.json"), "{}");
    AppFolders::write_file(in_data("rc_secret"), "kept across runs\n");
    const QList<const char*> leftovers{"config.ini.AbC123", "settings.json.x1Y2z3",
                                       "config.ini.zzzzzz", "rc_secret.Q1w2E3"};
    const QList<const char*> kept{"config.ini.bak", "config.ini.12345", "config.ini.1234567",
                                  "notes.txt.AbC123", "config.ini.AbC123.txt"};
    for (const char* name : leftovers + kept)
        AppFolders::write_file(in_data(name), "pass = secret\r\n");
    const bool root = ::geteuid() == 0;
    if (root) { // someone else's file is not ours to remove
        AppFolders::write_file(in_data("config.ini.Other1"), "x");
        QCOMPARE(::chown(QFile::encodeName(in_data("config.ini.Other1")).constData(), 65534, 65534),
                 0);
    }
    const auto set_mode = [](const QString& path, mode_t mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    QVERIFY(set_mode(data, 0755));
    QVERIFY(set_mode(in_data("config.ini"), 0644));
    QVERIFY(set_mode(in_data("settings.json"), 0664));
    QVERIFY(set_mode(in_data("rc_secret"), 0644));
    const auto mode_of = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };

    Run run(base.path());
    run.process.start();
    QVERIFY(run.process.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(in_data("config.ini.AbC123")), scaled_ms(15000));
    for (const char* name : leftovers)
        QVERIFY2(!QFileInfo::exists(in_data(name)), name);
    for (const char* name : kept)
        QVERIFY2(QFileInfo::exists(in_data(name)), name);
    if (root)
        QVERIFY(QFileInfo::exists(in_data("config.ini.Other1")));
    QCOMPARE(mode_of(data), 0700u);
    QCOMPARE(mode_of(in_data("config.ini")), 0600u);
    QCOMPARE(mode_of(in_data("settings.json")), 0600u);
    QCOMPARE(mode_of(in_data("rc_secret")), 0600u);
    QCOMPARE(AppFolders::read_file(in_data("rc_secret")), QByteArray("kept across runs\n"));
    QCOMPARE(AppFolders::read_file(in_data("config.ini")), kFirstStartConfig);
    QCOMPARE(run.process.state(), QProcess::Running);

    run.process.terminate();
    QVERIFY(run.process.waitForFinished(5000));
}

QTEST_MAIN(TestAppStart)
#include "test_app_start.moc"
