// The rclone setup assistant: the offer and the installer's outcomes, the Store notice with
// its file picker, the start-up timer, and the restart when rclone stays missing.

#include "core/program_values.h"
#include "support/scripted_dialogs.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "window/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Names the environment variable that turns this test program into a mere recorder. A test sets it
// just before the dialog, so that a restarted instance inherits it, and removes it straight
// afterwards.
const char* const kRestartRecord = "VELMORA_TEST_RESTART_RECORD";

// No rclone anywhere unless `rclone_after` look-ups of the search path have passed.
class AssistantLayer : public WindowFixture {
public:
    using WindowFixture::WindowFixture;
    bool real_installer = false; // this machine's installer instead of the scripted result
    // With no value the assistant offers the installation; with 0, as store_notice sets it, it
    // shows the Store notice instead.
    std::optional<long> package_result; // the Store identity's answer
    platform::RunResult install_result;
    // The counters are mutable because the layer's methods are const and still have to record
    // their calls.
    mutable int installs = 0;
    mutable int installed_timeout = 0;
    // The number of failing look-ups before one succeeds. With 2, look-ups 1 and 2 return nothing
    // and look-up 3 returns rclone_path. With -1 the search never succeeds.
    int rclone_after = -1; // -1: never found
    QString rclone_path;
    mutable int lookups = 0;

    std::optional<long> package_family_name_result() const override { return package_result; }
    QStringList rclone_install_command() const override {
        if (real_installer)
            return Layer::rclone_install_command();
        return {"winget", "install", "--id", "Rclone.Rclone", "-e", "--source", "winget"};
    }
    // Counts the call and keeps the time limit before deciding who answers, so both are recorded
    // for the scripted result and for the real installer alike.
    platform::RunResult install_rclone(int timeout_ms) const override {
        ++installs;
        installed_timeout = timeout_ms;
        return real_installer ? Layer::install_rclone(timeout_ms) : install_result;
    }
    // Only names beginning with "rclone" are scripted and counted. Others, such as pkexec, go to
    // the real look-up, which the PATH set by installer_of_this_system controls.
    QString search_path_lookup(const QString& file_name) const override {
        if (!file_name.startsWith(u"rclone"))
            return Layer::search_path_lookup(file_name);
        ++lookups;
        return rclone_after >= 0 && lookups > rclone_after ? rclone_path : QString();
    }
    // This answer and the empty folder below close two further ways of finding a program, so an
    // rclone that happens to be installed on the test machine cannot change the outcome.
    std::optional<QString> where_output(const QString&, int) const override { return std::nullopt; }
    QString local_app_data() const override { return QString(); }
};

// Describes a process that started and ended by itself. The two other outcomes, not started and
// timed out, are built by hand in the data function that needs them.
platform::RunResult ended(int code, const QByteArray& out = {}, const QByteArray& err = {}) {
    platform::RunResult r;
    r.started = true;
    r.exit_code = code;
    r.std_out = out;
    r.std_err = err;
    return r;
}

// A file that cannot be opened reads as empty, so a missing configuration makes the contains()
// checks fail instead of crashing.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(platform::RunResult)

class RcloneAssistantTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void offer_and_installer_outcomes_data();
    void offer_and_installer_outcomes();
    void found_after_install_is_saved();
    void never_found_restarts_the_program();
    void installer_of_this_system_data();
    void installer_of_this_system();
    void store_notice_data();
    void store_notice();
    void runs_800_ms_after_start_only_without_rclone_data();
    void runs_800_ms_after_start_only_without_rclone();

private:
    void start();

    std::unique_ptr<AssistantLayer> layer_;
    std::unique_ptr<ScriptedDialogs> boxes_;
    std::unique_ptr<Main> main_;
    QTemporaryDir bin_;
};

// Qt Test calls this before every data row, so counters, scripted answers and the configuration
// never carry over. The layer and the dialogs must exist before start() creates the window that
// uses them.
void RcloneAssistantTest::init() {
    layer_ = std::make_unique<AssistantLayer>();
    boxes_ = std::make_unique<ScriptedDialogs>();
    layer_->rclone_path = bin_.filePath("rclone");
    WindowFixture::write_file(layer_->rclone_path, "#!/bin/sh\n");
}

// The window goes first, while the dialogs and the layer it works with still exist.
void RcloneAssistantTest::cleanup() {
    main_.reset();
    boxes_.reset();
    layer_.reset();
}

// Brings a window up in the state that the assistant is meant for. The configured name
// "rclone.exe" leads to no file, which the check on main_->rclone confirms before any test relies
// on it.
void RcloneAssistantTest::start() {
    layer_->write_config(WindowFixture::general_section("rclone.exe"));
    main_ = std::make_unique<Main>();
    QVERIFY(main_->rclone.isEmpty());
    // Keeps the repeated search short: even all 20 look-ups with 10 ms between them take only
    // about 0.2 s.
    main_->tool_timings.rclone_lookup_pause_ms = 10;
    // Creating the window may already have searched for rclone. Starting again from zero lets the
    // tests compare exact numbers for the dialog alone.
    layer_->lookups = 0;
}

void RcloneAssistantTest::offer_and_installer_outcomes_data() {
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<platform::RunResult>("result");
    QTest::addColumn<bool>("installs");
    QTest::addColumn<QString>("error"); // "": no failure box

    // The started flag is left at its default and only the reason is filled in, which is the text
    // that the failure box must repeat.
    platform::RunResult not_started;
    not_started.start_error = "winget not found";
    platform::RunResult timed_out;
    timed_out.started = true;
    timed_out.timed_out = true;
    QTest::newRow("No quits") << QMessageBox::No << ended(0) << false << "";
    // Leaving the box without a choice must count as No, not as the default button, which is Yes.
    QTest::newRow("Escape or close quits") << QMessageBox::Escape << ended(0) << false << "";
    QTest::newRow("installer cannot start") << QMessageBox::Yes << not_started << true
                                            << "The installer could not be started: winget not found";
    QTest::newRow("installer times out") << QMessageBox::Yes << timed_out << true
                                         << "The installation did not finish within 600 s and was stopped.";
    QTest::newRow("exit code without output") << QMessageBox::Yes << ended(5) << true << "Exitcode 5";
    QTest::newRow("standard error only, without the joining line break")
        << QMessageBox::Yes << ended(1, "", "  no package\n") << true << "no package";
    // The outputs are joined by a line break of their own: "out\n", "\n" and "err" give
    // "out\n\nerr". In the row above, standard output is empty, so trimming the joined text leaves
    // just "no package".
    QTest::newRow("both outputs") << QMessageBox::Yes << ended(1, "out\n", "err") << true << "out\n\nerr";
}

void RcloneAssistantTest::offer_and_installer_outcomes() {
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(platform::RunResult, result);
    QFETCH(bool, installs);
    QFETCH(QString, error);
    start();
    layer_->install_result = result;
    // The answer has to be queued before the dialog is opened, because the call below runs the
    // whole assistant and returns only when it is done.
    boxes_->question_answers << answer;

    main_->_show_rclone_missing_dialog();

    const QList<DialogCall> offers = boxes_->of_kind(DialogKind::question);
    QCOMPARE(offers.size(), 1);
    QCOMPARE(offers[0].parent, main_.get());
    QCOMPARE(offers[0].title, QStringLiteral("rclone installieren?"));
    // Searches for the command in its joined form, so the user is shown the very arguments that
    // the layer's install command lists.
    QVERIFY2(offers[0].text.contains("<code>winget install --id Rclone.Rclone -e --source winget</code>"),
             qPrintable(offers[0].text));
    QCOMPARE(offers[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(offers[0].default_button, QMessageBox::Yes);
    QCOMPARE(layer_->installs, installs ? 1 : 0);
    // 600000 ms is the same limit that the time-out message states as 600 s; the two have to be
    // changed together.
    if (installs)
        QCOMPARE(layer_->installed_timeout, 600000);
    const QList<DialogCall> failures = boxes_->of_kind(DialogKind::critical);
    QCOMPARE(failures.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
        QCOMPARE(failures[0].title, QStringLiteral("rclone-Installation fehlgeschlagen"));
        QCOMPARE(failures[0].text, "rclone konnte nicht installiert werden:\n" + error);
    }
    // Every row here ends without rclone, by refusal or by failure, so the program quits in all of
    // them. The cursor check makes sure that no waiting cursor is left behind on any of these
    // paths.
    QVERIFY(main_->is_quitting);
    QVERIFY(!QApplication::overrideCursor());
    // Searching for rclone makes sense only after a successful installation, so no row may reach
    // it.
    QCOMPARE(layer_->lookups, 0);
}

void RcloneAssistantTest::found_after_install_is_saved() {
    start();
    layer_->install_result = ended(0);
    layer_->rclone_after = 2;
    boxes_->question_answers << QMessageBox::Yes;

    main_->_show_rclone_missing_dialog();

    // Two misses and one hit. A higher number would mean that the search goes on after rclone has
    // been found.
    QCOMPARE(layer_->lookups, 3);
    QCOMPARE(main_->rclone, layer_->rclone_path);
    QVERIFY(!main_->is_quitting);
    QCOMPARE(main_->cfg.get("general", "rclone_path"), layer_->rclone_path);
    // Reads the file from disk, since the value in memory could be right without having been
    // saved. It is read in binary mode, so the CR LF line ending is checked too.
    QVERIFY(read_all(main_->ini_path).contains("rclone_path = " + layer_->rclone_path.toUtf8() + "\r\n"));
    QVERIFY(main_->lbl_rc->text().contains("#39d353"));
    QVERIFY(boxes_->of_kind(DialogKind::critical).isEmpty());
}

void RcloneAssistantTest::never_found_restarts_the_program() {
    start();
    layer_->install_result = ended(0);
    boxes_->question_answers << QMessageBox::Yes;
    QTemporaryDir record_dir;
    const QString record = record_dir.filePath("restarted");
    qputenv(kRestartRecord, record.toUtf8());

    main_->_show_rclone_missing_dialog();
    qunsetenv(kRestartRecord);

    QCOMPARE(layer_->lookups, 20);
    QVERIFY(main_->is_quitting);
    QVERIFY(boxes_->of_kind(DialogKind::critical).isEmpty());
    QVERIFY(read_all(main_->ini_path).contains("rclone_path = rclone.exe\r\n"));
    // The new instance is this program again, with the arguments it was started with, the
    // toolkit's own options included, though the application has taken those out.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, scaled_ms(10000)));
    const QStringList given = QString::fromUtf8(read_all(record)).split(u'\n');
    const qsizetype option = given.indexOf(QStringLiteral("-platform"));
    QVERIFY2(option >= 0 && given.value(option + 1) == u"offscreen", qPrintable(given.join(u' ')));
    QVERIFY(!QCoreApplication::arguments().contains(QStringLiteral("-platform")));
    QCOMPARE(given, start_arguments());
}

void RcloneAssistantTest::installer_of_this_system_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("status");     // the stub pkexec's exit status; -1: no pkexec on PATH
    QTest::addColumn<QString>("error");  // the failure box's {error}; empty: no box, a restart

    QTest::newRow("installed, restart (de)") << "de" << 0 << "";
    QTest::newRow("installed, restart (en)") << "en" << 0 << "";
    QTest::newRow("apt-get fails (de)") << "de" << 100 << "E: Unable to locate package rclone";
    // pkexec's status when the authentication window is dismissed.
    QTest::newRow("cancelled (en)") << "en" << 126
                                    << "Error executing command as another user: Request dismissed";
    QTest::newRow("cancelled (de)") << "de" << 126
                                    << "Error executing command as another user: Request dismissed";
    QTest::newRow("no pkexec (en)")
        << "en" << -1 << "The installer could not be started: pkexec was not found on PATH.";
}

void RcloneAssistantTest::installer_of_this_system() {
    QFETCH(QString, language);
    QFETCH(int, status);
    QFETCH(QString, error);
    // The program's own texts; the old layer goes first, as it uninstalls itself.
    layer_.reset();
    layer_ = std::make_unique<AssistantLayer>(WindowFixture::program_catalogues());
    layer_->real_installer = true;
    layer_->write_language_setting(language);
    QTemporaryDir stub_dir;
    const QString record = stub_dir.filePath("pkexec.args");
    if (status >= 0) {
        const QByteArray message = status == 0 ? QByteArray() : error.toUtf8();
        WindowFixture::write_file(stub_dir.filePath("pkexec"),
                                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n" +
                                      (message.isEmpty() ? QByteArray() : "echo '" + message + "' >&2\n") +
                                      "exit " + QByteArray::number(status) + "\n");
        QFile::setPermissions(stub_dir.filePath("pkexec"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray saved_path = qgetenv("PATH");
    // The stub's own sh and printf; without the stub, no folder that could hold a real pkexec.
    qputenv("PATH", (stub_dir.path() + (status >= 0 ? ":/bin:/usr/bin" : "")).toUtf8());
    QTemporaryDir record_dir;
    const QString restarted = record_dir.filePath("restarted");
    qputenv(kRestartRecord, restarted.toUtf8());
    start();
    boxes_->question_answers << QMessageBox::Yes;

    main_->_show_rclone_missing_dialog();
    qunsetenv(kRestartRecord);
    qputenv("PATH", saved_path);

    const QList<DialogCall> offers = boxes_->of_kind(DialogKind::question);
    QCOMPARE(offers.size(), 1);
    QCOMPARE(offers[0].title, language == u"de" ? QStringLiteral("rclone installieren?")
                                                : QStringLiteral("Install rclone?"));
    QVERIFY2(offers[0].text.contains("<code>pkexec apt-get install -y rclone</code>"),
             qPrintable(offers[0].text));
    QCOMPARE(QFile::exists(record), status >= 0);
    if (status >= 0)
        QCOMPARE(read_all(record), QByteArray("apt-get\ninstall\n-y\nrclone\n"));
    const QList<DialogCall> failures = boxes_->of_kind(DialogKind::critical);
    QCOMPARE(failures.size(), error.isEmpty() ? 0 : 1);
    QVERIFY(main_->is_quitting);
    if (error.isEmpty()) {
        QCOMPARE(layer_->lookups, 20);
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(restarted); }, scaled_ms(10000)));
    } else {
        QVERIFY2(failures[0].text.endsWith(":\n" + error), qPrintable(failures[0].text));
        QCOMPARE(layer_->lookups, 0);
        // A restarted instance would record itself within this span.
        QTest::qWait(scaled_ms(200));
        QVERIFY(!QFileInfo::exists(restarted));
    }
    // Nothing shown on this machine names a tool of another system.
    for (const DialogCall& box : boxes_->calls)
        for (const QString& shown : {box.title, box.text})
            for (const char* foreign : {"winget", "Windows", "rclone.exe", "Microsoft"})
                QVERIFY2(!shown.contains(QLatin1String(foreign), Qt::CaseInsensitive), qPrintable(shown));
}

void RcloneAssistantTest::store_notice_data() {
    QTest::addColumn<int>("choice");  // index of the button pressed; -1: left another way
    QTest::addColumn<QString>("file"); // picker's answer; "<rclone>": the existing file
    QTest::addColumn<bool>("quits");

    QTest::newRow("quit button") << 1 << "" << true;
    QTest::newRow("closed another way") << -1 << "" << true;
    // Button 0 opens the picker, and no file is queued for it, which stands for a cancelled
    // picker. The program then quits just as with the quit button.
    QTest::newRow("picker cancelled, still no rclone") << 0 << "" << true;
    QTest::newRow("file chosen") << 0 << "<rclone>" << false;
}

void RcloneAssistantTest::store_notice() {
    QFETCH(int, choice);
    QFETCH(QString, file);
    QFETCH(bool, quits);
    // Switches the assistant from the offer to the Store notice. In this mode nothing may be
    // installed, so the user has to point to an existing rclone.
    layer_->package_result = 0;
    start();
    boxes_->choose_answers << choice;
    // The column's text is only a marker. The real path is not known when the rows are built into
    // the table, so it is put in here.
    if (!file.isEmpty())
        boxes_->file_answers << layer_->rclone_path;

    main_->_show_rclone_missing_dialog();

    QVERIFY(boxes_->of_kind(DialogKind::question).isEmpty());
    QCOMPARE(layer_->installs, 0);
    const QList<DialogCall> notices = boxes_->of_kind(DialogKind::choose);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0].title, QStringLiteral("rclone wird benötigt"));
    QCOMPARE(notices[0].button_texts.size(), 2);
    QCOMPARE(notices[0].button_texts[0], QStringLiteral("rclone wählen…"));
    QVERIFY(notices[0].button_texts.value(1).startsWith("tray_quit ["));
    QVERIFY(notices[0].text.contains("<a href='https://rclone.org/downloads/'>"));
    const QList<DialogCall> pickers = boxes_->of_kind(DialogKind::open_file);
    QCOMPARE(pickers.size(), choice == 0 ? 1 : 0);
    if (choice == 0)
        QCOMPARE(pickers[0].filter, QStringLiteral("rclone (rclone)"));
    QCOMPARE(main_->is_quitting, quits);
    if (!quits) {
        QCOMPARE(main_->rclone, layer_->rclone_path);
        QVERIFY(read_all(main_->ini_path).contains("rclone_path = " + layer_->rclone_path.toUtf8() + "\r\n"));
        QVERIFY(main_->lbl_rc->text().contains("#39d353"));
    } else {
        // Quitting from the notice must not touch the configured path.
        QVERIFY(read_all(main_->ini_path).contains("rclone_path = rclone.exe\r\n"));
    }
}

void RcloneAssistantTest::runs_800_ms_after_start_only_without_rclone_data() {
    QTest::addColumn<bool>("rclone_found");
    QTest::newRow("no rclone: the offer comes") << false;
    QTest::newRow("rclone found: nothing comes") << true;
}

void RcloneAssistantTest::runs_800_ms_after_start_only_without_rclone() {
    QFETCH(bool, rclone_found);
    // Does not use start(), because one row needs a configured rclone that exists, and start()
    // insists on the opposite.
    layer_->write_config(WindowFixture::general_section(rclone_found ? layer_->rclone_path : "rclone.exe"));
    main_ = std::make_unique<Main>();
    // Queued before any event is processed, so the timer cannot open the box without an answer. In
    // the row with rclone it stays unused.
    boxes_->question_answers << QMessageBox::No;
    QElapsedTimer clock;
    clock.start();
    // The real 800 ms: not scaled, since nothing may come before it.
    QTest::qWait(700);
    QVERIFY(boxes_->calls.isEmpty());
    if (rclone_found)
        QTest::qWait(scaled_ms(400)); // past 800 ms, and nothing came
    else
        QTRY_COMPARE_WITH_TIMEOUT(boxes_->of_kind(DialogKind::question).size(), 1, scaled_ms(5000));
    // The wait above ends once the first offer appears; this states the exact number for both
    // rows, and No then makes the program quit.
    QCOMPARE(boxes_->of_kind(DialogKind::question).size(), rclone_found ? 0 : 1);
    QCOMPARE(main_->is_quitting, !rclone_found);
    // Past where a repeating 800 ms timer would have fired again.
    QTest::qWait(std::max<int>(0, scaled_ms(2000) - static_cast<int>(clock.elapsed())));
    // Counts boxes of every kind. The wait lasts until about 2000 ms after the start, and a
    // repeating timer would have fired again at 1600 ms.
    QCOMPARE(boxes_->calls.size(), rclone_found ? 0 : 1);
}

// A restarted instance only leaves a record of its arguments.
int main(int argc, char** argv) {
    const QByteArray record = qgetenv(kRestartRecord);
    if (!record.isEmpty()) {
        QFile f(QString::fromUtf8(record));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        f.write(args.join(u'\n').toUtf8());
        return 0;
    }
    // Started as a user may start the program, with an option that the application takes out
    // of argv for itself; one given on this command line comes later and wins.
    char platform_option[] = "-platform";
    char platform_name[] = "offscreen";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, {platform_option, platform_name});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    fix_start_arguments(count, args.data());
    QApplication app(count, args.data());
    RcloneAssistantTest test;
    return QTest::qExec(&test, count, args.data());
}

#include "test_rclone_assistant.moc"
