// Starting a console program in a terminal window of its own.

#include "platform/platform.h"
#include "support/wait_limits.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <utility>

namespace {

// A terminal stand-in that writes its arguments, one per line, to `record`.
void write_terminal(const QString& dir, const QString& name, const QString& record) {
    QFile f(QDir(dir).filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The script writes to a .tmp file and renames it once finished. wait_for_record() polls for
    // the final name, so it can't read a half-written list: the name appears with the whole
    // content behind it.
    f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.toUtf8() + ".tmp'\n"
            "mv '" + record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList wait_for_record(const QString& path) {
    QFile f(path);
    if (!QTest::qWaitFor([&] { return f.exists(); }, scaled_ms(5000)))
        return {"<no record>"};
    if (!f.open(QIODevice::ReadOnly))
        return {"<unreadable>"};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    // The script ends every argument with a newline, so the split leaves one empty piece too many.
    // Just that one is dropped, because an empty last argument must survive: "config\n\n" splits
    // into "config", "", "" and becomes "config", "".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TerminalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void starts_first_terminal_found_data();
    void starts_first_terminal_found();
    void no_terminal_is_reported();
    void needs_a_display_data();
    void needs_a_display();

private:
    QByteArray saved_path_, saved_display_, saved_wayland_;
};

void TerminalTest::init() {
    // The environment belongs to the whole process and the tests overwrite it. QtTest runs init()
    // and cleanup() around every data row, so no row sees the PATH or display of the one before.
    saved_path_ = qgetenv("PATH");
    saved_display_ = qgetenv("DISPLAY");
    saved_wayland_ = qgetenv("WAYLAND_DISPLAY");
    // The stand-ins need no real display, only the variable that names one.
    qputenv("DISPLAY", ":0");
}

void TerminalTest::cleanup() {
    qputenv("PATH", saved_path_);
    // qgetenv() gives an empty array for an unset variable, so an empty saved value is restored by
    // unsetting the variable.
    for (const auto& [name, value] : {std::pair{"DISPLAY", saved_display_},
                                      std::pair{"WAYLAND_DISPLAY", saved_wayland_}})
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
}

void TerminalTest::starts_first_terminal_found_data() {
    QTest::addColumn<QStringList>("first_dir");  // terminals placed in the first PATH folder
    QTest::addColumn<QStringList>("second_dir"); // ... and in the second
    QTest::addColumn<QString>("expected");

    // The preferred name sits in the later PATH folder and still has to win: preference between
    // the two names outranks the order of the folders.
    QTest::newRow("x-terminal-emulator preferred") << QStringList{"xterm"} << QStringList{"x-terminal-emulator"}
                                                   << "x-terminal-emulator";
    QTest::newRow("xterm when it is the only one") << QStringList{} << QStringList{"xterm"} << "xterm";
    QTest::newRow("both in one folder") << QStringList{"xterm", "x-terminal-emulator"} << QStringList{}
                                        << "x-terminal-emulator";
}

void TerminalTest::starts_first_terminal_found() {
    QFETCH(QStringList, first_dir);
    QFETCH(QStringList, second_dir);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString a = tmp.filePath("a"), b = tmp.filePath("b");
    QDir().mkpath(a);
    QDir().mkpath(b);
    for (const QString& name : first_dir)
        write_terminal(a, name, tmp.filePath(name + ".args"));
    for (const QString& name : second_dir)
        write_terminal(b, name, tmp.filePath(name + ".args"));
    // /bin for the stand-ins' own sh and mv.
    qputenv("PATH", (a + ':' + b + ":/bin:/usr/bin").toUtf8());

    QString error;
    // A blank inside an argument and an empty argument show whether the list passes through
    // untouched. If it were joined into one command line and split again, "with blank" would
    // become two lines of the record and "" would vanish.
    const QStringList args{"config", "with blank", ""};
    QVERIFY2(platform::layer().start_in_terminal("/opt/rc lone/rclone", args, &error), qPrintable(error));
    QCOMPARE(wait_for_record(tmp.filePath(expected + ".args")),
             (QStringList{"-e", "/opt/rc lone/rclone", "config", "with blank", ""}));
    // Another terminal would be started by the same call and record itself within this span.
    QTest::qWait(scaled_ms(200));
    for (const QString& other : {QStringLiteral("xterm"), QStringLiteral("x-terminal-emulator")})
        if (other != expected)
            QVERIFY(!QFile::exists(tmp.filePath(other + ".args")));
}

void TerminalTest::no_terminal_is_reported() {
    QTemporaryDir tmp;
    // PATH is a single empty folder, so neither terminal can be found, and the error has to name
    // both that were looked for.
    qputenv("PATH", tmp.path().toUtf8());
    QString error;
    QVERIFY(!platform::layer().start_in_terminal("/usr/bin/rclone", {"config"}, &error));
    QVERIFY(error.contains("x-terminal-emulator"));
    QVERIFY(error.contains("xterm"));
}

void TerminalTest::needs_a_display_data() {
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<bool>("starts");
    QTest::newRow("X display") << QByteArray(":0") << QByteArray() << true;
    QTest::newRow("Wayland display") << QByteArray() << QByteArray("wayland-0") << true;
    QTest::newRow("neither") << QByteArray() << QByteArray() << false;
    // Differs from the row above in that the variables are set, but to nothing. A null array makes
    // the test unset the variable, an empty one makes it set an empty value; both must count as no
    // display.
    QTest::newRow("both empty") << QByteArray("") << QByteArray("") << false;
}

void TerminalTest::needs_a_display() {
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, starts);
    QTemporaryDir tmp;
    // A usable terminal is in PATH for every row, so a refused start can be put down to the
    // display variables.
    write_terminal(tmp.path(), "x-terminal-emulator", tmp.filePath("args"));
    qputenv("PATH", (tmp.path() + ":/bin:/usr/bin").toUtf8());
    for (const auto& [name, value] :
         {std::pair{"DISPLAY", display}, std::pair{"WAYLAND_DISPLAY", wayland}})
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);

    QString error;
    QCOMPARE(platform::layer().start_in_terminal("/usr/bin/rclone", {"config"}, &error), starts);
    if (starts) {
        QCOMPARE(wait_for_record(tmp.filePath("args")), (QStringList{"-e", "/usr/bin/rclone", "config"}));
        return;
    }
    QVERIFY2(error.contains("DISPLAY") && error.contains("WAYLAND_DISPLAY"), qPrintable(error));
    // A terminal started all the same would record itself within this span.
    QTest::qWait(scaled_ms(200));
    QVERIFY(!QFile::exists(tmp.filePath("args")));
}

QTEST_GUILESS_MAIN(TerminalTest)
#include "test_terminal.moc"
