// settings.json: what is read from it (and what is ignored), its exact layout, the delayed
// save after a move or resize of the shown window, and the language switch.

#include "core/program_values.h"
#include "core/translator.h"
#include "support/app_folders.h"
#include "support/scripted_dialogs.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"
#include "window/window_settings.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

using OptionalText = std::optional<QString>;
using OptionalWidths = std::optional<QList<int>>;
// addColumn and QFETCH pass every cell through Qt's meta-type system, so the optional types used
// as column types are declared to it here.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalWidths)

namespace {
// Folders with distinct German and English catalogues and a config.ini that needs no search.
struct SettingsFolders : AppFolders {
    SettingsFolders() {
        write_language("de", QJsonObject{{"marker", "deutsch"},
                                         {"window_title", "Titel"},
                                         {"save_error_title", "saving failed"},
                                         {"save_error_text", "not saved: {error}"}});
        write_language("en", QJsonObject{{"marker", "english"},
                                         {"window_title", "Title"},
                                         {"save_error_title", "saving failed"},
                                         {"save_error_text", "not saved: {error}"}});
        write_file(config_file(), general_only());
        fix();
    }
};

// Text that does not parse gives an empty object, whose members read as empty strings, so a
// polling check simply fails to match and tries again.
QJsonObject read_json(const QString& path) {
    return QJsonDocument::fromJson(AppFolders::read_file(path)).object();
}

// Shows the window and lets the saves of its first show happen, then removes the file.
void show_and_settle(Main& window, const QString& settings) {
    // The delayed saves start only for a shown window, so the tests of those saves begin with this
    // step.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Waits 150 ms beyond the save delay, so that a save started by the show has already run when
    // the file is removed. If it were still pending, it would recreate the file and be mistaken
    // for one caused by the test's own change.
    QTest::qWait(scaled_ms(window.timings.settings_save_delay_ms + 150));
    QFile::remove(settings);
}
} // namespace

class TestWindowSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void read_file_data();
    void read_file();
    void written_layout_data();
    void written_layout();
    void default_language_data();
    void default_language();

    void bad_file_gives_defaults_silently_data();
    void bad_file_gives_defaults_silently();
    void move_or_resize_saves_after_delay_data();
    void move_or_resize_saves_after_delay();
    void window_that_keeps_moving_is_saved_while_it_moves_data();
    void window_that_keeps_moving_is_saved_while_it_moves();
    void hidden_window_changes_save_nothing();
    void settings_come_back_at_next_start();
    void language_without_a_catalogue_counts_as_absent_data();
    void language_without_a_catalogue_counts_as_absent();
    void change_language();
    void write_failure_is_shown_once();
};

void TestWindowSettings::read_file_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<OptionalText>("language");
    QTest::addColumn<OptionalText>("geometry");
    QTest::addColumn<OptionalWidths>("widths");

    const OptionalText none;
    const OptionalWidths no_widths;
    QTest::newRow("complete")
        << QByteArray(
               R"({"language": "en", "window_geometry": "QUJD", "column_widths": [1, 2, 30]})")
        << OptionalText("en") << OptionalText("QUJD") << OptionalWidths(QList<int>{1, 2, 30});
    QTest::newRow("no file") << QByteArray() << none << none << no_widths;
    QTest::newRow("language only")
        << QByteArray(R"({"language": "en"})") << OptionalText("en") << none << no_widths;
    QTest::newRow("other members ignored")
        << QByteArray(R"({"x": 1, "language": "de"})") << OptionalText("de") << none << no_widths;
    QTest::newRow("empty list") << QByteArray(R"({"column_widths": []})") << none << none
                                << OptionalWidths(QList<int>{});
    QTest::newRow("language not text")
        << QByteArray(R"({"language": 5, "window_geometry": "QUJD"})") << none
        << OptionalText("QUJD") << no_widths;
    QTest::newRow("language without a catalogue")
        << QByteArray(R"({"language": "fr", "window_geometry": "QUJD"})") << none
        << OptionalText("QUJD") << no_widths;
    QTest::newRow("language that is a path")
        << QByteArray(R"({"language": "../../../../tmp/x"})") << none << none << no_widths;
    QTest::newRow("language in other letter case")
        << QByteArray(R"({"language": "DE"})") << none << none << no_widths;
    QTest::newRow("geometry not text")
        << QByteArray(R"({"language": "en", "window_geometry": ["QUJD"]})") << OptionalText("en")
        << none << no_widths;
    QTest::newRow("widths not a list")
        << QByteArray(R"({"column_widths": 100})") << none << none << no_widths;
    QTest::newRow("widths hold text")
        << QByteArray(R"({"column_widths": [100, "200"]})") << none << none << no_widths;
    QTest::newRow("widths hold fractions")
        << QByteArray(R"({"column_widths": [100, 20.5]})") << none << none << no_widths;
    QTest::newRow("widths hold null")
        << QByteArray(R"({"column_widths": [null]})") << none << none << no_widths;
    QTest::newRow("not JSON") << QByteArray(R"({"language": "en",)") << none << none << no_widths;
    QTest::newRow("top level a list") << QByteArray(R"(["en"])") << none << none << no_widths;
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF{\"language\": \"en\"}") << none << none << no_widths;
    QTest::newRow("not UTF-8") << QByteArray("{\"language\": \"\xE9n\"}") << none << none
                               << no_widths;
    QTest::newRow("empty file") << QByteArray("") << none << none << no_widths;
}

void TestWindowSettings::read_file() {
    QFETCH(QByteArray, content);
    QFETCH(OptionalText, language);
    QFETCH(OptionalText, geometry);
    QFETCH(OptionalWidths, widths);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // The test is isNull, not isEmpty; with isEmpty the "empty file" row would run without a file
    // and repeat the "no file" row.
    if (!content.isNull())
        AppFolders::write_file(path, content);
    const WindowSettings read = read_window_settings(path);
    QCOMPARE(read.language, language);
    QCOMPARE(read.window_geometry, geometry);
    QCOMPARE(read.column_widths, widths);
}

// The expected bytes fix the member order, the indent of four spaces per level, one width per line
// and the absence of a newline after the closing brace.
void TestWindowSettings::written_layout_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ten widths")
        << "de" << QList<int>{180, 70, 160, 60, 100, 200, 120, 60, 70, 50}
        << QByteArray("{\n    \"language\": \"de\",\n    \"window_geometry\": \"QUJD\",\n"
                      "    \"column_widths\": [\n        180,\n        70,\n        160,\n"
                      "        60,\n        100,\n        200,\n        120,\n        60,\n"
                      "        70,\n        50\n    ]\n}");
    // An empty list stays on the member's own line as [] instead of being opened over several
    // lines.
    QTest::newRow("no table")
        << "en" << QList<int>{}
        << QByteArray("{\n    \"language\": \"en\",\n    \"window_geometry\": \"QUJD\",\n"
                      "    \"column_widths\": []\n}");
    QTest::newRow("escapes")
        << QString::fromUtf8("d\xC3\xA9\"\\\n\x7f\xF0\x9F\x98\x80") << QList<int>{-1}
        << QByteArray("{\n    \"language\": \"d\\u00e9\\\"\\\\\\n\\u007f\\ud83d\\ude00\",\n"
                      "    \"window_geometry\": \"QUJD\",\n"
                      "    \"column_widths\": [\n        -1\n    ]\n}");
}

void TestWindowSettings::written_layout() {
    QFETCH(QString, language);
    QFETCH(QList<int>, widths);
    QFETCH(QByteArray, expected);
    const QByteArray written = window_settings_json(language, QStringLiteral("QUJD"), widths);
    QCOMPARE(written, expected);
    // And it reads back as written.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    AppFolders::write_file(path, written);
    QCOMPARE(QJsonDocument::fromJson(written).object().value("language").toString(), language);
    const WindowSettings read = read_window_settings(path);
    QCOMPARE(read.column_widths, OptionalWidths(widths));
}

// The three German names give "de" with or without a country; the other names tested, even "C" and
// the empty one, fall back to "en".
void TestWindowSettings::default_language_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("German, Germany") << "de_DE"
                                     << "de";
    QTest::newRow("German, Austria") << "de_AT"
                                     << "de";
    QTest::newRow("German alone") << "de"
                                  << "de";
    QTest::newRow("English") << "en_US"
                             << "en";
    QTest::newRow("French") << "fr_FR"
                            << "en";
    QTest::newRow("C locale") << "C"
                              << "en";
    QTest::newRow("no name") << ""
                             << "en";
}

void TestWindowSettings::default_language() {
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    // The leading :: is required: inside the class, the plain name finds the test slot, which
    // takes no arguments and hides the free function.
    QCOMPARE(::default_language(locale), expected);
}

void TestWindowSettings::bad_file_gives_defaults_silently_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("broken JSON") << QByteArray(R"({"language": "en", "window_geometry": )");
    // "xx" is neither of the two default languages, so if this content were accepted, the check of
    // current_lang would fail on any system.
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF{\"language\": \"xx\", \"window_geometry\": \"QUJD\"}");
    QTest::newRow("wrong types") << QByteArray(
        R"({"language": ["xx"], "window_geometry": 7, "column_widths": {"0": 5}})");
    QTest::newRow("not an object") << QByteArray(R"("en")");
}

void TestWindowSettings::bad_file_gives_defaults_silently() {
    QFETCH(QByteArray, content);
    SettingsFolders folders;
    ScriptedDialogs boxes;
    // Has to come before Main is constructed, since the language and the saved values are checked
    // straight after construction.
    AppFolders::write_file(folders.settings_file(), content);

    Main window;
    // The expected language is derived from the machine's own locale, so the test holds on any
    // system: with de_DE it expects "de" and the marker "deutsch".
    const QString locale_language = ::default_language(QLocale::system().name());
    QCOMPARE(window.current_lang, locale_language);
    QCOMPARE(translator().get("marker"),
             locale_language == "de" ? QStringLiteral("deutsch") : QStringLiteral("english"));
    QVERIFY(!window.saved_geometry);
    QVERIFY(!window.saved_column_widths);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The size a window takes when no geometry was read from the file.
    QCOMPARE(window.size(), QSize(1020, 560));
    QVERIFY(boxes.calls.isEmpty());

    // The next save replaces the file with a valid one.
    window.save_settings();
    // The rejected content is gone: the file now parses and holds the language in use.
    QCOMPARE(read_window_settings(folders.settings_file()).language, OptionalText(locale_language));
}

void TestWindowSettings::move_or_resize_saves_after_delay_data() {
    QTest::addColumn<bool>("resize");
    QTest::newRow("move") << false;
    QTest::newRow("resize") << true;
}

void TestWindowSettings::move_or_resize_saves_after_delay() {
    QFETCH(bool, resize);
    SettingsFolders folders;
    ScriptedDialogs boxes;
    Main window;
    show_and_settle(window, folders.settings_file());

    // The table's column widths are what the file records.
    auto* table = window.table;
    // 222 and 33 differ from each other, so the later checks by column index would notice swapped
    // or shifted entries.
    table->setColumnWidth(name_column, 222);
    table->setColumnWidth(ssh_column, 33);

    QElapsedTimer clock;
    // Started before the change, so the measured time covers the whole delay and cannot come out
    // shorter than it.
    clock.start();
    if (resize)
        window.resize(900, 500);
    else
        window.move(window.pos() + QPoint(25, 15));
    // The real delay, not scaled: nothing may be saved before it.
    QTest::qWait(window.timings.settings_save_delay_ms - 100);
    QVERIFY2(!QFileInfo::exists(folders.settings_file()), "saved before 300 ms");
    // The upper limit is scaled for slow machines, unlike the lower one, and polling ends as soon
    // as the file appears.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folders.settings_file()), scaled_ms(2000));
    // Compares with the literal 300 rather than the timings field, so shortening the configured
    // delay makes this test fail.
    QVERIFY(clock.elapsed() >= 300);

    const QJsonObject saved = read_json(folders.settings_file());
    // Exactly the three members checked below; an additional member in the file must be counted
    // here.
    QCOMPARE(saved.keys().size(), 3);
    QCOMPARE(saved.value("language").toString(), window.current_lang);
    // The file holds the geometry bytes as base64 text. They are compared with a fresh
    // saveGeometry(), which works because the window has not changed since the save.
    QCOMPARE(QByteArray::fromBase64(saved.value("window_geometry").toString().toLatin1()),
             window.saveGeometry());
    const QJsonArray widths = saved.value("column_widths").toArray();
    QCOMPARE(widths.size(), column_count);
    QCOMPARE(widths.at(name_column).toInt(), 222);
    QCOMPARE(widths.at(ssh_column).toInt(), 33);
    // The mask keeps only the read bits of group and others, and both must be clear: mode 0600
    // passes, 0640 does not.
    QCOMPARE(QFileInfo(folders.settings_file()).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
    QVERIFY(boxes.calls.isEmpty());
}

void TestWindowSettings::window_that_keeps_moving_is_saved_while_it_moves_data() {
    QTest::addColumn<bool>("resize");
    QTest::newRow("dragged") << false;
    QTest::newRow("resized by dragging its edge") << true;
}

void TestWindowSettings::window_that_keeps_moving_is_saved_while_it_moves() {
    QFETCH(bool, resize);
    SettingsFolders folders;
    ScriptedDialogs boxes;
    Main window;
    show_and_settle(window, folders.settings_file());

    // Events 100 ms apart for a second: each one has its own save 300 ms later, so the file
    // is there long before the last event, and the last save records the final geometry.
    bool written_while_moving = false;
    // Each step asks for a new size or position, because an unchanged one would bring no event.
    // The sizes run from 710 x 405 to 800 x 450.
    for (int step = 1; step <= 10; ++step) {
        if (resize)
            window.resize(700 + 10 * step, 400 + 5 * step);
        else
            window.move(window.pos() + QPoint(7, 3));
        QTest::qWait(100);
        // Step 10 does not count, as no event follows it. With a 300 ms delay the first save is
        // due around the third or fourth step. A single timer restarted by each event would write
        // nothing during the loop and fail here.
        if (step < 10 && QFileInfo::exists(folders.settings_file()))
            written_while_moving = true;
    }
    QVERIFY2(written_while_moving, "no save until the events stopped");

    // The last event is only about 100 ms old, so its save is still pending. With the earlier file
    // gone, what appears next comes from the saves at the end of the movement.
    QFile::remove(folders.settings_file());
    QTRY_COMPARE_WITH_TIMEOUT(
        QByteArray::fromBase64(
            read_json(folders.settings_file()).value("window_geometry").toString().toLatin1()),
        window.saveGeometry(), scaled_ms(2000));
    QVERIFY(boxes.calls.isEmpty());
}

void TestWindowSettings::hidden_window_changes_save_nothing() {
    SettingsFolders folders;
    ScriptedDialogs boxes;
    Main window;
    window.resize(800, 400);
    window.move(10, 10);
    // Past the save delay, when a save would have come.
    QTest::qWait(scaled_ms(window.timings.settings_save_delay_ms + 150));
    // The window was never shown, so neither the resize nor the move may have led to a save.
    QVERIFY(!QFileInfo::exists(folders.settings_file()));
}

void TestWindowSettings::settings_come_back_at_next_start() {
    SettingsFolders folders;
    ScriptedDialogs boxes;
    // Picks the language that is not this system's default; otherwise the second window could show
    // the right one without having read the file.
    const QString other = ::default_language(QLocale::system().name()) == "de" ? "en" : "de";
    QRect geometry;
    {
        Main first;
        show_and_settle(first, folders.settings_file());
        // Switching the language writes nothing by itself. The change of geometry on the next line
        // starts the delayed save, and that save stores the language too.
        first.change_language(other);
        first.setGeometry(60, 50, 640, 420);
        // Keeps the geometry the window reports rather than the requested numbers, for comparison
        // with the second window.
        geometry = first.geometry();
        // The file has to exist before the block ends, because the second window gets everything
        // from it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folders.settings_file()), scaled_ms(2000));
    }
    Main second;
    QCOMPARE(second.current_lang, other);
    QCOMPARE(translator().get("marker"),
             other == "de" ? QStringLiteral("deutsch") : QStringLiteral("english"));
    QVERIFY(second.saved_geometry);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    // Compared only after the show, when the window has its final place and size.
    QCOMPARE(second.geometry(), geometry);
    QVERIFY(boxes.calls.isEmpty());
}

void TestWindowSettings::language_without_a_catalogue_counts_as_absent_data() {
    QTest::addColumn<QByteArray>("language"); // the member's JSON value
    for (const HostileLanguageCase& c : hostile_language_cases())
        QTest::newRow(c.row) << c.json;
}

// The language the locale gives, with its own catalogue: no other file becomes the texts.
void TestWindowSettings::language_without_a_catalogue_counts_as_absent() {
    QFETCH(QByteArray, language);
    SettingsFolders folders;
    ScriptedDialogs boxes;
    plant_hostile_catalogues(folders.program_dir());
    AppFolders::write_file(folders.settings_file(), R"({"language": )" + language + "}");

    Main window;
    const QString locale_language = ::default_language(QLocale::system().name());
    const bool german = locale_language == u"de";
    QCOMPARE(translator().get("marker"),
             german ? QStringLiteral("deutsch") : QStringLiteral("english"));
    QVERIFY2(window.windowTitle().startsWith(german ? "Titel - " : "Title - "),
             qPrintable(window.windowTitle()));
    QCOMPARE(window.current_lang, locale_language);
    QVERIFY((german ? window.lang_de_action : window.lang_en_action)->isChecked());
    QVERIFY(boxes.calls.isEmpty());
    window.save_settings();
    QCOMPARE(read_window_settings(folders.settings_file()).language, OptionalText(locale_language));
}

void TestWindowSettings::change_language() {
    SettingsFolders folders;
    ScriptedDialogs boxes;
    AppFolders::write_file(folders.settings_file(), R"({"language": "de"})");
    Main window;
    QCOMPARE(translator().get("marker"), QStringLiteral("deutsch"));

    // The same code again: the catalogue is not read again.
    folders.write_language("de", QJsonObject{{"marker", "neu"}});
    window.change_language(QStringLiteral("de"));
    QCOMPARE(translator().get("marker"), QStringLiteral("deutsch"));

    window.change_language(QStringLiteral("en"));
    QCOMPARE(window.current_lang, QStringLiteral("en"));
    QCOMPARE(translator().get("marker"), QStringLiteral("english"));
    // Nothing is written until the next save.
    QCOMPARE(read_window_settings(folders.settings_file()).language, OptionalText("de"));
    // Coming back from another language does read the catalogue from disk, so the text changed
    // above appears now.
    window.change_language(QStringLiteral("de"));
    QCOMPARE(translator().get("marker"), QStringLiteral("neu"));
}

// A failed save is shown, but not again for each move while the same failure lasts.
void TestWindowSettings::write_failure_is_shown_once() {
    SettingsFolders folders;
    ScriptedDialogs boxes;
    Main window;
    show_and_settle(window, folders.settings_file());
    const auto errors = [&] { return boxes.of_kind(DialogKind::critical); };
    // A folder where the file should be: every write fails.
    QVERIFY(QDir().mkpath(folders.settings_file()));
    window.save_settings();
    QCOMPARE(errors().size(), 1);
    QCOMPARE(errors().first().title, QStringLiteral("saving failed"));
    QVERIFY2(errors().first().text.startsWith("not saved: Cannot write '" +
                                              folders.settings_file() + "': "),
             qPrintable(errors().first().text));
    window.move(window.pos() + QPoint(5, 5));
    window.resize(window.size() + QSize(8, 8));
    // Past the save delay: the failing saves have run.
    QTest::qWait(scaled_ms(window.timings.settings_save_delay_ms + 200));
    window.save_settings();
    QCOMPARE(errors().size(), 1);
    QVERIFY(QFileInfo(folders.settings_file()).isDir());
    QVERIFY(window.isVisible());

    // After a save that works, the next failure is news again.
    QVERIFY(QDir(folders.settings_file()).removeRecursively());
    window.save_settings();
    QVERIFY(QFileInfo(folders.settings_file()).isFile());
    QVERIFY(QFile::remove(folders.settings_file()) && QDir().mkpath(folders.settings_file()));
    window.save_settings();
    QCOMPARE(errors().size(), 2);
}

// The macro supplies main() with the application object that widgets need. As the class is
// declared in a .cpp file, its generated meta-object code must be included after it, or the
// program would not link.
QTEST_MAIN(TestWindowSettings)
#include "test_window_settings.moc"
