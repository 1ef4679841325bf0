// Export and import of the settings archive, choosing rclone and opening config.ini.

#include "support/scripted_dialogs.h"
#include "support/table_rows.h"
#include "support/window_fixture.h"
#include "targets/settings_archive.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/window_settings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <zip.h>

namespace {

// Adds the texts these tests look at to the fixture's catalogues. Each holds its own key and its
// language, such as "import_error_title [de]", so one comparison shows both that the right text
// was chosen and that it was in the right language.
QMap<QString, QJsonObject> catalogues() {
    QMap<QString, QJsonObject> all = WindowFixture::default_catalogues();
    for (auto it = all.begin(); it != all.end(); ++it) {
        QJsonObject& o = it.value();
        for (const char* key :
             {"export_dialog_title", "export_success_title", "export_error_title",
              "import_dialog_title", "import_confirm_title", "import_confirm_text",
              "import_success_title", "import_success_text", "import_error_title",
              "toolbar_pick_rclone", "toolbar_open_ini"})
            o.insert(key, QString::fromLatin1(key) + " [" + it.key() + "]");
        // These three carry a placeholder that the window has to fill, so they can't come from the
        // loop above.
        o.insert("export_success_text", "saved to {path} [" + it.key() + "]");
        o.insert("export_error_text", "export failed: {error} [" + it.key() + "]");
        o.insert("import_error_text", "import failed: {error} [" + it.key() + "]");
    }
    return all;
}

// Records what the window hands to the desktop instead of starting an application.
class DesktopFixture : public WindowFixture {
public:
    DesktopFixture() : WindowFixture(catalogues()) {}
    // Mutable because the overridden method is const.
    mutable QStringList opened;
    bool open_with_default_app(const QString& path) const override {
        opened << path;
        // Reports success, as if an application had taken the file.
        return true;
    }
};

QByteArray read_file(const QString& path) {
    QFile f(path);
    // The mark keeps a file that can't be opened apart from an empty one, which would otherwise
    // both give no bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Builds a config.ini with one target section for each name, in the order given, after the general
// section. "web" gets the host web.lan, which the import tests later use to recognise the value
// from the file.
QByteArray config_with(const QStringList& names) {
    QByteArray out = WindowFixture::general_section();
    for (const QString& n : names)
        out +=
            "[target:" + n.toUtf8() + "]\r\nletter = AUTO\r\nhost = " + n.toUtf8() + ".lan\r\n\r\n";
    return out;
}

const QByteArray kSettings = R"({"language": "de", "window_geometry": "", "column_widths": []})";
const QByteArray kSecret = "Zm9vYmFyLXNlY3JldC1vYnNjdXJlZA";

struct Entry {
    QString name;
    // The compression method number as the archive stores it.
    int method = 0;
    QByteArray content;
};

// Every entry of the zip file at `path`, as libzip reads it; nothing when it is no archive.
std::optional<QList<Entry>> entries_of(const QString& path) {
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with one another, so a badly
    // written archive fails to open here.
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za)
        return std::nullopt;
    QList<Entry> out;
    // Keeps the order in which the archive holds its entries, which the export test compares.
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        Entry e{QString::fromUtf8(st.name), int(st.comp_method), {}};
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        // Sized by the unpacked length. An entry that can't be opened keeps the zero bytes and so
        // differs from the text expected.
        QByteArray buf(qsizetype(st.size), '\0');
        if (f) {
            zip_fread(f, buf.data(), st.size);
            zip_fclose(f);
        }
        e.content = buf;
        out << e;
    }
    // The archive was opened only to be read, so it is closed without writing anything.
    zip_discard(za);
    return out;
}

using Entries = QList<QPair<QString, QByteArray>>;

// The archive's bytes, also for a name that comes twice, which libzip will not write: each
// repeat is written under a stand-in of the same length, which is then renamed in the bytes.
QByteArray archive_bytes(const Entries& entries) {
    Entries written;
    QList<QPair<QByteArray, QByteArray>> renames;
    QMap<QString, int> seen;
    for (const auto& [name, content] : entries) {
        const int earlier = seen[name]++;
        if (earlier == 0) {
            written.append({name, content});
            continue;
        }
        const QString stand_in = QLatin1Char("~#$%"[earlier - 1]) + name.mid(1);
        renames.append({stand_in.toUtf8(), name.toUtf8()});
        written.append({stand_in, content});
    }
    QByteArray bytes = build_settings_archive(written);
    for (const auto& [from, to] : renames)
        bytes.replace(from, to);
    return bytes;
}

} // namespace

class TestSettingsTransfer : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DesktopFixture> fixture;
    std::unique_ptr<ScriptedDialogs> boxes;
    std::unique_ptr<Main> main;
    std::unique_ptr<QTemporaryDir> out;

    void start(const QByteArray& config) {
        fixture->write_config(config);
        AppFolders::write_file(fixture->settings_file(), kSettings); // German texts
        main = std::make_unique<Main>();
    }
    QString settings_file() const { return fixture->settings_file(); }
    QString archive(const QString& name) const { return out->filePath(name); }
    // The file to import, built from `entries`, with the dialogs scripted to take it.
    QString offer(const Entries& entries, QMessageBox::StandardButton answer) {
        const QString path = archive("in.zip");
        // A single entry without a name stands for an archive without entries.
        const bool empty = entries.size() == 1 && entries.first().first.isEmpty();
        AppFolders::write_file(path, archive_bytes(empty ? Entries{} : entries));
        boxes->file_answers << path;
        boxes->question_answers << answer;
        return path;
    }

private Q_SLOTS:
    void init() {
        fixture = std::make_unique<DesktopFixture>();
        boxes = std::make_unique<ScriptedDialogs>();
        out = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        // The window goes first, while the dialogs and the folders it uses still exist.
        main.reset();
        boxes.reset();
        fixture.reset();
        out.reset();
    }

    void export_archive_data() {
        QTest::addColumn<bool>("with_config");
        QTest::addColumn<bool>("with_settings");
        QTest::newRow("both files") << true << true;
        QTest::newRow("only config.ini") << true << false;
        QTest::newRow("neither file") << false << false;
    }
    void export_archive() {
        QFETCH(bool, with_config);
        QFETCH(bool, with_settings);
        const QByteArray config = config_with({"web", "db"});
        start(config);
        // Written after the window has started, so the archive can be compared byte for byte with
        // known contents.
        if (with_settings)
            AppFolders::write_file(settings_file(), kSettings);
        else
            QFile::remove(settings_file());
        // The window still has its configuration in memory at this point. The archive must lack
        // config.ini all the same, which shows that the export takes the file and not the loaded
        // values.
        if (!with_config)
            QVERIFY(QFile::remove(main->ini_path));
        const QString target = archive("backup.zip");
        // The chosen file exists already and is no archive, so the export has to replace it
        // completely.
        AppFolders::write_file(target, "an older file in the way");
        boxes->file_answers << target;
        main->action_export->trigger();

        const auto saves = boxes->of_kind(DialogKind::save_file);
        QCOMPARE(saves.size(), 1);
        QCOMPARE(saves.first().parent, main.get());
        QCOMPARE(saves.first().title, QStringLiteral("export_dialog_title [de]"));
        QCOMPARE(saves.first().dir, QStringLiteral("dunmere_backup.zip"));
        QCOMPARE(saves.first().filter, QStringLiteral("ZIP (*.zip)"));
        const auto infos = boxes->of_kind(DialogKind::information);
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos.first().title, QStringLiteral("export_success_title [de]"));
        QCOMPARE(infos.first().text, "saved to " + target + " [de]");
        QVERIFY(boxes->of_kind(DialogKind::critical).isEmpty());

        // When neither file exists, the result still has to be a valid archive with no entries,
        // not an error.
        const auto entries = entries_of(target);
        QVERIFY2(entries, "not a zip archive");
        QStringList names;
        for (const Entry& e : *entries) {
            names << e.name;
            QCOMPARE(e.method, int(ZIP_CM_DEFLATE));
        }
        QStringList expected;
        if (with_config)
            expected << "config.ini";
        if (with_settings)
            expected << "settings.json";
        // The order is fixed too: config.ini comes before settings.json.
        QCOMPARE(names, expected);
        if (with_config)
            QCOMPARE(entries->at(0).content, config);
        // settings.json is the last entry, whether or not config.ini is there.
        if (with_settings)
            QCOMPARE(entries->last().content, kSettings);
        // It holds the stored passwords.
        QCOMPARE(QFile(target).permissions() & 0x0FFF,
                 QFileDevice::ReadUser | QFileDevice::WriteUser); // no group or other bits
    }

    void export_cancelled_or_failing() {
        start(config_with({"web"}));
        main->export_settings(); // no answer: cancelled
        QVERIFY(boxes->of_kind(DialogKind::information).isEmpty());
        QVERIFY(boxes->of_kind(DialogKind::critical).isEmpty());
        // A cancelled dialog must not leave a file behind, not even an empty one.
        QCOMPARE(QDir(out->path()).entryList(QDir::Files), QStringList());

        // A folder with the chosen name can't be opened as a file for writing, so the export fails
        // without any change to access rights.
        const QString folder = archive("a-folder.zip");
        QVERIFY(QDir().mkdir(folder));
        boxes->file_answers << folder;
        main->export_settings();
        const auto errors = boxes->of_kind(DialogKind::critical);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().title, QStringLiteral("export_error_title [de]"));
        // Only the beginning is compared, so the reason that follows the path may differ between
        // systems.
        QVERIFY2(errors.first().text.startsWith("export failed: Cannot write '" + folder + "'"),
                 qPrintable(errors.first().text));
        QVERIFY(!errors.first().text.contains("{error}"));
        QVERIFY(boxes->of_kind(DialogKind::information).isEmpty());
    }

    void round_trip_restores_the_files() {
        // The names are not in alphabetical order, so a restore that sorted them would show.
        const QByteArray config = config_with({"zeta", "alpha", "mid"});
        start(config);
        AppFolders::write_file(settings_file(), kSettings);
        const QString backup = archive("backup.zip");
        boxes->file_answers << backup;
        main->export_settings();

        // Everything changes after the export ...
        main->on_target_row_moved(0, 3);
        main->duplicate_target("alpha");
        AppFolders::write_file(settings_file(), R"({"language": "en"})");
        // Makes sure that the file really changed, because the comparison after the import would
        // otherwise prove nothing.
        QVERIFY(read_file(main->ini_path) != config);

        boxes->file_answers << backup;
        boxes->question_answers << QMessageBox::Yes;
        // The import goes through the menu action here, while other tests call import_settings
        // directly.
        main->action_import->trigger();
        // ... and the import brings back the exported files.
        QCOMPARE(read_file(main->ini_path), config);
        QCOMPARE(read_file(settings_file()), kSettings);
        QCOMPARE(row_names(main->table), (QStringList{"zeta", "alpha", "mid"}));
        // The loaded configuration is checked besides the file and the table, as all three have to
        // agree after an import.
        QCOMPARE(main->cfg.sections(),
                 (QStringList{"general", "target:zeta", "target:alpha", "target:mid"}));

        const auto opens = boxes->of_kind(DialogKind::open_file);
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens.first().title, QStringLiteral("import_dialog_title [de]"));
        QCOMPARE(opens.first().dir, QString());
        QCOMPARE(opens.first().filter, QStringLiteral("ZIP (*.zip)"));
        const auto questions = boxes->of_kind(DialogKind::question);
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.first().title, QStringLiteral("import_confirm_title [de]"));
        QCOMPARE(questions.first().text, QStringLiteral("import_confirm_text [de]"));
        QCOMPARE(questions.first().buttons, QMessageBox::Yes | QMessageBox::No);
        // The question has no preset button.
        QCOMPARE(questions.first().default_button, QMessageBox::NoButton);
        const auto infos = boxes->of_kind(DialogKind::information);
        // The export showed an information box before, so the one of the import is the last.
        QCOMPARE(infos.last().title, QStringLiteral("import_success_title [de]"));
        QCOMPARE(infos.last().text, QStringLiteral("import_success_text [de]"));
        QVERIFY(boxes->of_kind(DialogKind::critical).isEmpty());
        // Restored files stay private.
        QCOMPARE(QFile(main->ini_path).permissions() & 0x0FFF,
                 QFileDevice::ReadUser | QFileDevice::WriteUser); // no group or other bits
    }

    void import_replaces_nothing_data() {
        QTest::addColumn<Entries>("entries"); // empty: not a zip file
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("error"); // empty: success, with the current files reloaded
        const QByteArray other = config_with({"intruder"});
        QTest::newRow("not a zip archive") << Entries{} << QMessageBox::Yes << "Not a zip archive";
        QTest::newRow("answered No")
            << Entries{{"config.ini", other}} << QMessageBox::No << QString();
        // Neither entry at the root: nothing that could be imported.
        const QString none = QStringLiteral("no settings in this archive");
        QTest::newRow("no entries at all") << Entries{{"", ""}} << QMessageBox::Yes << none;
        QTest::newRow("config.ini inside a folder")
            << Entries{{"backup/config.ini", other}, {"sub/settings.json", "{}"}}
            << QMessageBox::Yes << none;
        QTest::newRow("names that climb out of the folder")
            << Entries{{"../config.ini", other}, {"../../settings.json", "{}"}} << QMessageBox::Yes
            << none;
        QTest::newRow("other letter case")
            << Entries{{"CONFIG.INI", other}} << QMessageBox::Yes << none;
        // Files that parse but that a start could not read.
        const QByteArray general = WindowFixture::general_section();
        auto general_with = [&](const QByteArray& path) {
            return QByteArray(general).replace("rclone_path = /usr/bin/rclone",
                                               "rclone_path = " + path);
        };
        QTest::newRow("lone percent in general")
            << Entries{{"config.ini", general_with("100%")}} << QMessageBox::Yes
            << "option 'rclone_path' of section 'general'";
        QTest::newRow("missing reference in general")
            << Entries{{"config.ini", general_with("%(nowhere)s")}, {"settings.json", "{}"}}
            << QMessageBox::Yes << "refers to missing key 'nowhere'";
        QTest::newRow("lone percent in a target")
            << Entries{{"config.ini",
                        other + "[target:x]\r\nhost = h\r\npass = " + kSecret + "%\r\n\r\n"}}
            << QMessageBox::Yes << "option 'pass' of section 'target:x'";
        QTest::newRow("reference too deep in a target")
            << Entries{{"config.ini", other + "[target:x]\r\nhost = %(host)s\r\n\r\n"}}
            << QMessageBox::Yes << "Recursion limit exceeded";
        QTest::newRow("DEFAULT value broken in every target")
            << Entries{{"config.ini", "[DEFAULT]\r\nletter = %(drive)s\r\n\r\n" + other}}
            << QMessageBox::Yes << "'drive'";
        QTest::newRow("a value in a section nothing reads")
            << Entries{{"config.ini", other + "[notes]\r\ntext = 5%\r\n\r\n"}} << QMessageBox::Yes
            << "section 'notes'";
        QTest::newRow("auto_refresh that is no boolean word")
            << Entries{{"config.ini", other + "[target:x]\r\nauto_refresh = maybe\r\n\r\n"}}
            << QMessageBox::Yes << "maybe";
        QByteArray fan_out = "[general]\r\nrclone_path = %(l9)s\r\nl0 = xxxxxxxx\r\n";
        for (int level = 1; level <= 9; ++level)
            fan_out += "l" + QByteArray::number(level) + " = " +
                       QByteArray("%(l" + QByteArray::number(level - 1) + ")s").repeated(8) +
                       "\r\n";
        QTest::newRow("references that fan out")
            << Entries{{"config.ini", fan_out}} << QMessageBox::Yes << "65536";
        QTest::newRow("DEFAULT twice")
            << Entries{{"config.ini", "[DEFAULT]\r\na = 1\r\n" + other + "[DEFAULT]\r\nb = 2\r\n"}}
            << QMessageBox::Yes << "section 'DEFAULT' already exists";
        QTest::newRow("config.ini that does not parse")
            << Entries{{"settings.json", "{}"}, {"config.ini", "[general]\r\nbroken line\r\n"}}
            << QMessageBox::Yes << "config.ini";
        QTest::newRow("config.ini without general")
            << Entries{{"config.ini", "[target:x]\r\nhost = x\r\n"}, {"settings.json", "{}"}}
            << QMessageBox::Yes << "general";
        QTest::newRow("settings.json that is no settings file")
            << Entries{{"config.ini", other}, {"settings.json", "<html>"}} << QMessageBox::Yes
            << "settings.json";
        // Which of the two would count is nowhere agreed.
        const QString twice = QStringLiteral("more than once");
        QTest::newRow("config.ini twice") << Entries{{"config.ini", config_with({"first"})},
                                                     {"config.ini", config_with({"second"})}}
                                          << QMessageBox::Yes << "'config.ini' " + twice;
        QTest::newRow("settings.json twice") << Entries{{"config.ini", other},
                                                        {"settings.json", "{}"},
                                                        {"settings.json", R"({"language": "en"})"}}
                                             << QMessageBox::Yes << "'settings.json' " + twice;
        QTest::newRow("another entry twice")
            << Entries{{"notes.txt", "a"}, {"config.ini", other}, {"notes.txt", "b"}}
            << QMessageBox::Yes << "'notes.txt' " + twice;
        QTest::newRow("an entry far too large")
            << Entries{{"config.ini", other + QByteArray(max_settings_entry_size, '#')}}
            << QMessageBox::Yes << "too large";
    }
    void import_replaces_nothing() {
        QFETCH(Entries, entries);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, error);
        const QByteArray config = config_with({"web", "db"});
        start(config);
        AppFolders::write_file(settings_file(), kSettings);
        if (entries.isEmpty()) {
            AppFolders::write_file(archive("in.zip"), "PK but not really a zip archive");
            boxes->file_answers << archive("in.zip");
            boxes->question_answers << answer;
        } else {
            offer(entries, answer);
        }
        // The window's configuration is what an import reloads.
        main->cfg.set("target:web", "host", "changed-in-memory");
        main->import_settings();

        QCOMPARE(read_file(main->ini_path), config);
        QCOMPARE(read_file(settings_file()), kSettings);
        QCOMPARE(QDir(fixture->data_dir()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"config.ini", "settings.json"}));
        const auto errors = boxes->of_kind(DialogKind::critical);
        const auto infos = boxes->of_kind(DialogKind::information);
        if (answer != QMessageBox::Yes) {
            QVERIFY(errors.isEmpty() && infos.isEmpty());
            QCOMPARE(main->cfg.get("target:web", "host"), QStringLiteral("changed-in-memory"));
        } else if (error.isEmpty()) {
            QVERIFY(errors.isEmpty());
            QCOMPARE(infos.size(), 1);
            QCOMPARE(main->cfg.get("target:web", "host"), QStringLiteral("web.lan"));
        } else {
            QVERIFY(infos.isEmpty());
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().title, QStringLiteral("import_error_title [de]"));
            QVERIFY2(errors.first().text.startsWith("import failed: ") &&
                         errors.first().text.contains(error),
                     qPrintable(errors.first().text));
            QVERIFY2(!errors.first().text.contains(kSecret), qPrintable(errors.first().text));
            QCOMPARE(main->cfg.get("target:web", "host"), QStringLiteral("changed-in-memory"));
        }
        QCOMPARE(row_names(main->table), (QStringList{"web", "db"}));
        // The next start reads the files the import left.
        main.reset();
        main = std::make_unique<Main>();
        QCOMPARE(row_names(main->table), (QStringList{"web", "db"}));
        QCOMPARE(main->current_lang, QStringLiteral("de"));
    }

    // The imported window settings are in force at once, and the window's next save and the
    // next start keep them.
    void import_puts_window_settings_in_force() {
        start(config_with({"web"}));
        QCOMPARE(main->current_lang, QStringLiteral("de"));
        // Never shown; it only supplies geometry bytes in the format that Qt restores.
        QWidget shaped;
        shaped.setGeometry(70, 60, 640, 420);
        const QByteArray geometry = shaped.saveGeometry();
        // No two widths are alike, so a column that receives its neighbour's width is noticed.
        const QList<int> widths{111, 52, 133, 44, 155, 66, 177, 88, 199, 100};
        QJsonArray json_widths;
        for (int w : widths)
            json_widths.append(w);
        const QByteArray settings =
            QJsonDocument(QJsonObject{{"language", "en"},
                                      {"window_geometry", QString::fromLatin1(geometry.toBase64())},
                                      {"column_widths", json_widths}})
                .toJson();
        // The targets are out of alphabetical order here too, so the table must follow the file.
        offer({{"config.ini", config_with({"b", "a"})}, {"settings.json", settings}},
              QMessageBox::Yes);
        main->import_settings();

        QVERIFY(boxes->of_kind(DialogKind::critical).isEmpty());
        QCOMPARE(read_file(settings_file()), settings);
        // Runs the same checks after the import and after a restart, with `when` telling which of
        // them failed. A failed check leaves only the lambda, but Qt still records the test as
        // failed.
        auto in_force = [&](const char* when) {
            QVERIFY2(main->current_lang == u"en", when);
            QVERIFY2(main->lang_en_action->isChecked() && !main->lang_de_action->isChecked(), when);
            // Shows that the texts of the window were renewed and not only the language setting.
            QVERIFY2(main->action_import->text() == u"import_settings_action [en]",
                     qPrintable(main->action_import->text()));
            for (int col = 0; col < widths.size(); ++col)
                QVERIFY2(main->table->columnWidth(col) == widths.at(col), when);
            QVERIFY2(main->geometry() == QRect(70, 60, 640, 420), when);
            QCOMPARE(row_names(main->table), (QStringList{"b", "a"}));
        };
        in_force("after the import");
        // The success box already speaks the imported language.
        QCOMPARE(boxes->of_kind(DialogKind::information).last().text,
                 QStringLiteral("import_success_text [en]"));

        // A window that kept its old values would write them over the imported file here.
        main->save_settings();
        const QJsonObject saved = QJsonDocument::fromJson(read_file(settings_file())).object();
        QCOMPARE(saved.value("language").toString(), QStringLiteral("en"));
        QCOMPARE(saved.value("column_widths").toArray(), json_widths);
        // The old window is gone before the new one is created, so the values checked next can
        // come only from the files.
        main.reset();
        main = std::make_unique<Main>();
        in_force("at the next start");
    }

    // An imported language without a shipped catalogue counts as absent: the window takes the
    // locale's language, and no other file of the disk becomes its texts.
    void import_of_a_language_without_catalogue_data() {
        QTest::addColumn<QByteArray>("language"); // the member's JSON value
        for (const HostileLanguageCase& c : hostile_language_cases())
            QTest::newRow(c.row) << c.json;
    }
    void import_of_a_language_without_catalogue() {
        QFETCH(QByteArray, language);
        plant_hostile_catalogues(fixture->program_dir());
        start(config_with({"web"}));
        const QByteArray settings = R"({"language": )" + language + "}";
        offer({{"settings.json", settings}}, QMessageBox::Yes);
        main->import_settings();

        const QString code = ::default_language(QLocale::system().name());
        const QString mark = " [" + code + "]";
        auto in_force = [&](const char* when) {
            QVERIFY2(main->windowTitle().startsWith("window_title" + mark), when);
            QVERIFY2(main->action_import->text() == "import_settings_action" + mark, when);
            QVERIFY2(main->current_lang == code, when);
            QVERIFY2((code == u"de" ? main->lang_de_action : main->lang_en_action)->isChecked(),
                     when);
        };
        in_force("after the import");
        QVERIFY(boxes->of_kind(DialogKind::critical).isEmpty());
        QCOMPARE(boxes->of_kind(DialogKind::information).last().text, "import_success_text" + mark);
        QCOMPARE(read_file(settings_file()), settings);
        main.reset();
        main = std::make_unique<Main>();
        in_force("at the next start");
    }

    void import_cancelled_asks_nothing() {
        start(config_with({"web"}));
        // No file answer is scripted, so the dialog counts as cancelled and the import must end
        // before its question.
        main->import_settings();
        QCOMPARE(boxes->of_kind(DialogKind::open_file).size(), 1);
        QVERIFY(boxes->of_kind(DialogKind::question).isEmpty());
    }

    void import_of_one_entry_leaves_the_other_file() {
        start(config_with({"web"}));
        AppFolders::write_file(settings_file(), kSettings);
        const QByteArray imported = config_with({"b", "a"});
        offer({{"config.ini", imported}}, QMessageBox::Yes);
        main->import_settings();
        // The file on disk is the imported entry byte for byte; it is not written anew from the
        // parsed configuration.
        QCOMPARE(read_file(main->ini_path), imported);
        QCOMPARE(read_file(settings_file()), kSettings);
        QCOMPARE(row_names(main->table), (QStringList{"b", "a"}));
        // The rclone in use is not looked up again.
        offer({{"config.ini", WindowFixture::general_section("/nowhere/rclone")}},
              QMessageBox::Yes);
        main->import_settings();
        // The archive just imported names /nowhere/rclone, yet the running window keeps the path
        // it started with.
        QCOMPARE(main->rclone, QStringLiteral("/usr/bin/rclone"));
    }

    void pick_rclone_data() {
        QTest::addColumn<QString>("chosen"); // empty: cancelled; "@" stands for the scratch folder
        QTest::newRow("cancelled") << QString();
        // The dialog's filter names only rclone, but a file with another name that is chosen
        // anyway is accepted.
        QTest::newRow("a file of another name") << "@/tools/not-rclone.bin";
        // The status label gets the path as rich text, so the <b> in the folder name would be
        // taken as formatting if it were not escaped.
        QTest::newRow("a path with blanks and markup") << "@/my <b>tools</b>/rclone";
    }
    void pick_rclone() {
        QFETCH(QString, chosen);
        const QByteArray config = config_with({"web"});
        start(config);
        const QString label_before = main->lbl_rc->text();
        // A cancelled case has no "@" and stays empty, so no file is created and no answer
        // scripted.
        chosen.replace("@", out->path());
        if (!chosen.isEmpty()) {
            QDir().mkpath(QFileInfo(chosen).absolutePath());
            AppFolders::write_file(chosen, "#!/bin/sh\n");
            boxes->file_answers << chosen;
        }
        main->action_pick_rc->trigger();

        const auto opens = boxes->of_kind(DialogKind::open_file);
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens.first().parent, main.get());
        QCOMPARE(opens.first().title, QStringLiteral("toolbar_pick_rclone [de]"));
        QCOMPARE(opens.first().dir, QString());
        QCOMPARE(opens.first().filter, QStringLiteral("rclone (rclone)"));
        if (chosen.isEmpty()) {
            // Cancelling leaves the file, the path in use and the label as they were.
            QCOMPARE(read_file(main->ini_path), config);
            QCOMPARE(main->rclone, QStringLiteral("/usr/bin/rclone"));
            QCOMPARE(main->lbl_rc->text(), label_before);
            return;
        }
        QByteArray expected = config;
        // Just this one value may change. Comparing the whole file also covers the line ends, the
        // order of the sections and the targets.
        expected.replace("rclone_path = /usr/bin/rclone", "rclone_path = " + chosen.toUtf8());
        QCOMPARE(read_file(main->ini_path), expected);
        // The choice is in force at once, without a restart.
        QCOMPARE(main->rclone, chosen);
        // For the folder in the last row the label has to contain &lt;b&gt;tools&lt;/b&gt; and not
        // the raw tags.
        QVERIFY2(main->lbl_rc->text().contains(chosen.toHtmlEscaped()),
                 qPrintable(main->lbl_rc->text()));
        QVERIFY(main->lbl_rc->text().contains("#39d353"));
    }

    void open_ini_hands_the_absolute_path_over() {
        start(config_with({"web"}));
        main->action_open_ini->trigger();
        // Comparing the whole list also shows that the file was handed over exactly once.
        QCOMPARE(fixture->opened, QStringList{QFileInfo(main->ini_path).absoluteFilePath()});
        QVERIFY(QFileInfo(fixture->opened.first()).isAbsolute());
        QCOMPARE(main->action_open_ini->text(), QStringLiteral("toolbar_open_ini [de]"));
        QCOMPARE(main->action_pick_rc->text(), QStringLiteral("toolbar_pick_rclone [de]"));
    }
};

QTEST_MAIN(TestSettingsTransfer)
#include "test_settings_transfer.moc"
