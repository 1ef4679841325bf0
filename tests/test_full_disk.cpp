// Saves on a full filesystem: every file the program writes keeps its previous content, the
// window says which file failed and why, and the next start reads the files as they were. An
// import replaces both of its files or neither.

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/program_values.h"
#include "core/rc_credentials.h"
#include "support/config_text.h"
#include "support/editor_script.h"
#include "support/full_filesystem.h"
#include "support/scripted_dialogs.h"
#include "support/table_rows.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/settings_archive.h"
#include "targets/target_dialog.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/window_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <utility>

#include <cerrno>
#include <sys/mount.h>

namespace {

QMap<QString, QJsonObject> catalogues() {
    QJsonObject texts;
    for (const char* key : {"save_error_title", "export_error_title", "import_error_title",
                            "export_success_title", "import_success_title", "import_success_text",
                            "delete_confirm_title", "delete_confirm_text"})
        texts.insert(key, QString::fromLatin1(key));
    texts.insert("save_error_text", "not saved: {error}");
    texts.insert("export_error_text", "not exported: {error}");
    texts.insert("import_error_text", "not imported: {error}");
    texts.insert("export_success_text", "exported to {path}");
    return WindowFixture::catalogues_with(texts);
}

QByteArray config_with(const QStringList& names, const QByteArray& padding = {}) {
    QByteArray out = WindowFixture::general_section();
    for (const QString& n : names)
        out += "[target:" + n.toUtf8() + "]\r\nletter = AUTO\r\nhost = " + n.toUtf8() +
               ".lan\r\nuser = u\r\n\r\n";
    // Past the toolkit's write buffer, the write itself fails instead of the last flush.
    if (!padding.isEmpty())
        out += "[notes]\r\ntext = " + padding + "\r\n\r\n";
    return out;
}

const QByteArray kSettings = R"({"language": "de", "window_geometry": "", "column_widths": []})";

// The files of a folder, hidden ones included, without the filling of the full disk.
QStringList files_in(const QString& folder, const QString& filler) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(filler);
    return names;
}

enum class Writer { config, settings, archive, rc_secret, askpass_helper, terminal_helper };

// What a row of the window's operations does on the full disk.
enum class Operation {
    edit,
    remove,
    reorder,
    window_settings,
    export_over_old,
    export_new,
    import
};

// What keeps an import from replacing one of its two files.
enum class Blocker {
    room_for_settings, // the new settings.json fits, the new config.ini does not
    room_for_config,   // the other way round
    busy_config        // both are written out, but config.ini is a mount point: no rename over it
};

} // namespace

Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Blocker)

class TestFullDisk : public QObject {
    Q_OBJECT
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<FullFilesystem> disk;
    std::unique_ptr<ScriptedDialogs> boxes;
    std::unique_ptr<Main> main;
    QString bound; // a file mounted over itself

    QString data_file(const QString& name) const {
        return QDir(fixture->data_dir()).filePath(name);
    }
    QStringList files() const { return files_in(fixture->data_dir(), disk->filler_name()); }

private Q_SLOTS:
    void init() {
        fixture = std::make_unique<WindowFixture>(catalogues());
        disk = std::make_unique<FullFilesystem>(fixture->data_dir());
        static bool told = false;
        if (!disk->is_tmpfs() && !std::exchange(told, true))
            qInfo("No tmpfs can be mounted here (%s): a file-size limit of this process "
                  "stands in for the full disk.",
                  qPrintable(disk->why_no_tmpfs()));
        boxes = std::make_unique<ScriptedDialogs>();
    }
    void cleanup() {
        main.reset();
        if (!std::exchange(bound, QString()).isEmpty())
            ::umount2(QFile::encodeName(data_file("config.ini")).constData(), MNT_DETACH);
        boxes.reset();
        disk.reset();
        fixture.reset();
    }

    // Each file the program writes, through the operation that writes it: the failed write
    // leaves the previous file byte for byte (or no file), no temporary file, and an error
    // that names the file and the reason; with room again the same write goes through.
    void every_file_keeps_its_content_data() {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("previous"); // null: no file before
        QTest::newRow("config.ini, failing at the last flush")
            << Writer::config << "config.ini" << config_with({"web", "db"});
        QTest::newRow("config.ini, failing in the write")
            << Writer::config << "config.ini" << config_with({"web"}, QByteArray(40000, 'n'));
        QTest::newRow("settings.json") << Writer::settings << "settings.json" << kSettings;
        QTest::newRow("export archive over an older one")
            << Writer::archive << "backup.zip" << QByteArray("an older archive");
        QTest::newRow("new export archive") << Writer::archive << "backup.zip" << QByteArray();
        QTest::newRow("rc_secret made on first need")
            << Writer::rc_secret << RC_SECRET_FILE << QByteArray();
        QTest::newRow("askpass helper")
            << Writer::askpass_helper << "velmora_askpass.sh" << QByteArray("#!/bin/sh\nold\n");
        QTest::newRow("terminal helper")
            << Writer::terminal_helper << "velmora_terminal.sh" << QByteArray("#!/bin/sh\nold\n");
    }
    void every_file_keeps_its_content() {
        QFETCH(Writer, writer);
        QFETCH(QString, file);
        QFETCH(QByteArray, previous);
        const QString path = data_file(file);
        if (writer != Writer::config)
            fixture->write_config(config_with({"web"}));
        if (!previous.isNull())
            AppFolders::write_file(path, previous);
        // A helper that differs only in its lines: the one reason to rewrite it.
        if (writer == Writer::askpass_helper || writer == Writer::terminal_helper)
            QVERIFY(QFile::setPermissions(path,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        main = std::make_unique<Main>();
        const QStringList before = files();

        IniConfig changed = main->cfg;
        changed.set("target:web", "host", "changed.lan");
        const std::function<void()> write = [&] {
            switch (writer) {
            case Writer::config:
                save_ini(path, changed);
                break;
            case Writer::settings:
                write_file_atomically(path, window_settings_json("en", "QUJD", {1, 2, 3}));
                break;
            case Writer::archive:
                write_file_atomically(path,
                                      build_settings_archive({{"config.ini", changed.write()}}));
                break;
            case Writer::rc_secret:
                rc_password(fixture->data_dir());
                break;
            case Writer::askpass_helper:
                main->_ssh_askpass_helper();
                break;
            case Writer::terminal_helper:
                main->_powershell_ssh_helper();
                break;
            }
        };

        QVERIFY2(disk->fill(), qPrintable(disk->why()));
        QString failure;
        try {
            write();
        } catch (const AppError& e) {
            failure = e.message();
        }
        QVERIFY2(failure.contains(path) && failure.contains(disk->reason()), qPrintable(failure));
        if (previous.isNull())
            QVERIFY(!QFileInfo::exists(path));
        else
            QCOMPARE(AppFolders::read_file(path), previous);
        QCOMPARE(files(), before);

        disk->release();
        write();
        const QByteArray written = AppFolders::read_file(path);
        QVERIFY(!written.isEmpty() && written != previous);
        if (writer == Writer::config)
            QCOMPARE(written, changed.write());
    }

    // The window's operations on the full disk: one error box with the file and the reason,
    // nothing that claims success, every file as it was, the change kept in memory, and a
    // new start, on the still full disk, that reads the old files.
    void window_operations_show_the_failure_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("failing"); // the file the box names
        QTest::newRow("target edit") << Operation::edit << "save_error_title"
                                     << "config.ini";
        QTest::newRow("target delete") << Operation::remove << "save_error_title"
                                       << "config.ini";
        QTest::newRow("targets reordered") << Operation::reorder << "save_error_title"
                                           << "config.ini";
        QTest::newRow("window settings after a move")
            << Operation::window_settings << "save_error_title"
            << "settings.json";
        QTest::newRow("export over an older archive")
            << Operation::export_over_old << "export_error_title"
            << "backup.zip";
        QTest::newRow("export to a new archive") << Operation::export_new << "export_error_title"
                                                 << "backup.zip";
        QTest::newRow("import") << Operation::import << "import_error_title"
                                << "settings.json";
    }
    void window_operations_show_the_failure() {
        QFETCH(Operation, operation);
        QFETCH(QString, title);
        QFETCH(QString, failing);
        const QByteArray config = config_with({"web", "db"});
        fixture->write_config(config);
        AppFolders::write_file(fixture->settings_file(), kSettings);
        const QString archive = data_file("backup.zip");
        if (operation == Operation::export_over_old)
            AppFolders::write_file(archive, "an older archive");
        QTemporaryDir outside;
        const QString offered = outside.filePath("in.zip");
        AppFolders::write_file(
            offered, build_settings_archive({{"config.ini", config_with({"other"})},
                                             {"settings.json", R"({"language": "en"})"}}));
        main = std::make_unique<Main>();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        // The saves of the first show are done before the disk fills.
        QTest::qWait(scaled_ms(main->timings.settings_save_delay_ms + 150));
        const QByteArray settings = AppFolders::read_file(fixture->settings_file());
        const QByteArray old_archive = AppFolders::read_file(archive);
        const QStringList before = files();
        const QByteArray in_memory = main->cfg.write();

        QVERIFY2(disk->fill(), qPrintable(disk->why()));
        switch (operation) {
        case Operation::edit: {
            main->table->selectRow(0);
            EditorScript script([](TargetDialog* d) {
                fill_editor(d, {"host=new.example"});
                d->accept();
            });
            main->edit_target();
            QVERIFY(script.opened());
            break;
        }
        case Operation::remove:
            main->table->selectRow(1);
            boxes->question_answers << QMessageBox::Yes;
            main->delete_target();
            break;
        case Operation::reorder:
            main->on_target_row_moved(0, 2);
            break;
        case Operation::window_settings:
            main->move(main->pos() + QPoint(25, 15));
            QTRY_COMPARE_WITH_TIMEOUT(boxes->of_kind(DialogKind::critical).size(), 1,
                                      scaled_ms(2000));
            // While the failure lasts, more moves show no box again.
            main->move(main->pos() + QPoint(5, 5));
            main->resize(main->size() + QSize(10, 10));
            QTest::qWait(scaled_ms(main->timings.settings_save_delay_ms + 200));
            break;
        case Operation::export_over_old:
        case Operation::export_new:
            boxes->file_answers << archive;
            main->action_export->trigger();
            break;
        case Operation::import:
            boxes->file_answers << offered;
            boxes->question_answers << QMessageBox::Yes;
            main->action_import->trigger();
            break;
        }

        const QList<DialogCall> errors = boxes->of_kind(DialogKind::critical);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().title, title);
        QVERIFY2(errors.first().text.contains(data_file(failing)) &&
                     errors.first().text.contains(disk->reason()),
                 qPrintable(errors.first().text));
        QVERIFY(boxes->of_kind(DialogKind::information).isEmpty());
        QCOMPARE(AppFolders::read_file(main->ini_path), config);
        QCOMPARE(AppFolders::read_file(fixture->settings_file()), settings);
        if (operation == Operation::export_new)
            QVERIFY(!QFileInfo::exists(archive));
        else
            QCOMPARE(AppFolders::read_file(archive), old_archive);
        QCOMPARE(files(), before);
        const bool changes_config = operation == Operation::edit ||
                                    operation == Operation::remove ||
                                    operation == Operation::reorder;
        QCOMPARE(main->cfg.write() != in_memory, changes_config);
        QCOMPARE(row_names(main->table), (QStringList{"web", "db"}));

        main.reset();
        main = std::make_unique<Main>();
        QCOMPARE(row_names(main->table), (QStringList{"web", "db"}));
        QCOMPARE(main->cfg.get("target:web", "host"), QStringLiteral("web.lan"));
        QCOMPARE(main->current_lang, QStringLiteral("de"));
        QCOMPARE(boxes->of_kind(DialogKind::critical).size(), 1);
    }

    // An import whose second file cannot be replaced: both files as they were (the first one
    // back to its previous bytes, or absent again), the error box, and the window with the
    // settings it had; once the cause is gone the same archive imports.
    void import_replaces_both_files_or_neither_data() {
        QTest::addColumn<Blocker>("blocker");
        QTest::addColumn<bool>("settings_before"); // else no settings.json before the import
        QTest::addColumn<QString>("failing");      // the file the box names
        QTest::addColumn<int>("error");            // its reason
        QTest::newRow("room for the new settings.json, not for config.ini")
            << Blocker::room_for_settings << true << "config.ini" << 0;
        QTest::newRow("room for the new settings.json, not for config.ini, none before")
            << Blocker::room_for_settings << false << "config.ini" << 0;
        QTest::newRow("room for the new config.ini, not for settings.json")
            << Blocker::room_for_config << true << "settings.json" << 0;
        QTest::newRow("config.ini cannot be replaced after settings.json was")
            << Blocker::busy_config << true << "config.ini" << EBUSY;
        QTest::newRow("config.ini cannot be replaced after settings.json was, none before")
            << Blocker::busy_config << false << "config.ini" << EBUSY;
    }
    void import_replaces_both_files_or_neither() {
        QFETCH(Blocker, blocker);
        QFETCH(bool, settings_before);
        QFETCH(QString, failing);
        QFETCH(int, error);
        const QByteArray config = config_with({"web", "db"});
        fixture->write_config(config);
        AppFolders::write_file(fixture->settings_file(), kSettings);
        // Past the toolkit's write buffer, so the file that should not fit fails in its write.
        const QByteArray padding(40000, 'n');
        const QByteArray imported_config =
            config_with({"other"}, blocker == Blocker::room_for_settings ? padding : QByteArray());
        QWidget sized;
        sized.resize(640, 420);
        QJsonObject settings_object{
            {"language", "en"},
            {"window_geometry", QString::fromLatin1(sized.saveGeometry().toBase64())},
            {"column_widths", QJsonArray{51, 61, 71, 81, 91, 101, 111, 121, 131, 141}}};
        if (blocker == Blocker::room_for_config)
            settings_object.insert("notes", QString::fromLatin1(padding));
        const QByteArray imported_settings = QJsonDocument(settings_object).toJson();
        QTemporaryDir outside;
        const QString offered = outside.filePath("in.zip");
        AppFolders::write_file(offered,
                               build_settings_archive({{"config.ini", imported_config},
                                                       {"settings.json", imported_settings}}));
        main = std::make_unique<Main>();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        // The saves of the first show are done before the import.
        QTest::qWait(scaled_ms(main->timings.settings_save_delay_ms + 150));
        if (!settings_before)
            QVERIFY(QFile::remove(fixture->settings_file()));
        const QByteArray settings = AppFolders::read_file(fixture->settings_file());
        const QStringList before = files();
        const QByteArray in_memory = main->cfg.write();
        const QByteArray geometry = main->saveGeometry();
        const auto column_widths = [&] {
            QList<int> out;
            for (int column = 0; column < main->table->columnCount(); ++column)
                out.append(main->table->columnWidth(column));
            return out;
        };
        const QList<int> widths = column_widths();
        const QString action_text = main->action_import->text();

        QString reason = qt_error_string(error);
        if (blocker == Blocker::busy_config) {
            const QByteArray path = QFile::encodeName(data_file("config.ini"));
            if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
                QSKIP(qPrintable(QStringLiteral("a file cannot be mounted over itself here: %1")
                                     .arg(qt_error_string(errno))));
            bound = data_file("config.ini");
        } else {
            QVERIFY2(disk->fill(8192), qPrintable(disk->why()));
            reason = disk->reason();
        }
        const auto import = [&] {
            boxes->file_answers << offered;
            boxes->question_answers << QMessageBox::Yes;
            main->action_import->trigger();
        };
        import();

        const QList<DialogCall> errors = boxes->of_kind(DialogKind::critical);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().title, QStringLiteral("import_error_title"));
        QVERIFY2(errors.first().text.startsWith("not imported: ") &&
                     errors.first().text.contains(data_file(failing)) &&
                     errors.first().text.contains(reason),
                 qPrintable(errors.first().text));
        QVERIFY(boxes->of_kind(DialogKind::information).isEmpty());
        QCOMPARE(AppFolders::read_file(main->ini_path), config);
        if (settings_before)
            QCOMPARE(AppFolders::read_file(fixture->settings_file()), settings);
        else
            QVERIFY(!QFileInfo::exists(fixture->settings_file()));
        QCOMPARE(files(), before);
        QCOMPARE(main->cfg.write(), in_memory);
        QCOMPARE(row_names(main->table), (QStringList{"web", "db"}));
        QCOMPARE(main->current_lang, QStringLiteral("de"));
        QCOMPARE(main->action_import->text(), action_text);
        QCOMPARE(main->saveGeometry(), geometry);
        QCOMPARE(column_widths(), widths);

        if (blocker == Blocker::busy_config)
            QCOMPARE(::umount2(QFile::encodeName(std::exchange(bound, QString())).constData(), 0),
                     0);
        else
            disk->release();
        import();
        QCOMPARE(boxes->of_kind(DialogKind::critical).size(), 1);
        QCOMPARE(AppFolders::read_file(main->ini_path), imported_config);
        QCOMPARE(AppFolders::read_file(fixture->settings_file()), imported_settings);
        QCOMPARE(row_names(main->table), (QStringList{"other"}));
        QCOMPARE(main->current_lang, QStringLiteral("en"));
        QCOMPARE(main->size(), QSize(640, 420));
        QCOMPARE(column_widths(), (QList<int>{51, 61, 71, 81, 91, 101, 111, 121, 131, 141}));
    }
};

QTEST_MAIN(TestFullDisk)
#include "test_full_disk.moc"
