// The About dialog with the shipped language files and with a catalogue that lacks texts.

#include "core/errors.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "support/scripted_dialogs.h"
#include "support/window_fixture.h"
#include "window/about_dialog.h"
#include "window/main_window.h"

#include <QAction>
#include <QDate>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using Catalogue = QMap<QString, QString>;

namespace {

QMap<QString, QString> shipped_catalogue(const QString& language) {
    QFile file(QStringLiteral(VELMORA_SOURCE_DIR "/resources/lang/") + language +
               QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QMap<QString, QString> out;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

// The answer StoreFolders gives when the window asks for the Store page.
enum class Store { Unavailable, Opens, ShellError };

// The real layer of this machine, except for the Store where a case asks for another answer,
// and the program's own catalogues.
class StoreFolders : public WindowFixture {
public:
    StoreFolders() : WindowFixture(WindowFixture::program_catalogues()) {}
    Store store = Store::Unavailable;
    mutable int opened = 0;
    void open_store_updates_page() const override {
        if (store == Store::Unavailable)
            AppFolders::open_store_updates_page();
        else if (store == Store::ShellError)
            throw AppError(QStringLiteral("OSError"),
                           QStringLiteral("ShellExecuteW failed with code 2."));
        ++opened;
    }
};

} // namespace

class AboutDialogTest : public QObject {
    Q_OBJECT

    QMap<QString, QString> saved;

private Q_SLOTS:
    // The translator outlives a single test. QtTest calls init() and cleanup() around each data
    // row too, so no row sees the catalogue of the one before.
    void init() { saved = translator().translations; }
    void cleanup() { translator().translations = saved; }

    void texts_data() {
        QTest::addColumn<Catalogue>("catalogue");
        QTest::addColumn<QString>("window_title");
        QTest::addColumn<QStringList>("info_parts");

        const QString year = QString::number(QDate::currentDate().year());
        QTest::newRow("German file")
            << shipped_catalogue(QStringLiteral("de")) << QStringLiteral("Über Velmora")
            << QStringList{QStringLiteral("<p>© ") + year + QStringLiteral(" "),
                           QStringLiteral("</p><hr><p>"),
                           QStringLiteral("<a href='https://rclone.org'>")};
        QTest::newRow("English file")
            << shipped_catalogue(QStringLiteral("en")) << QStringLiteral("About Velmora")
            << QStringList{QStringLiteral("<p>© ") + year + QStringLiteral(" "),
                           QStringLiteral("</p><hr><p>")};
        QTest::newRow("catalogue without the texts")
            << QMap<QString, QString>{} << QStringLiteral("about_dialog_title")
            << QStringList{QStringLiteral("<p>copyright_text</p><p>app_description</p><hr><p>"
                                          "third_party_rclone_notice</p>")};
        QTest::newRow("placeholders where the texts put them")
            << QMap<QString, QString>{{QStringLiteral("about_dialog_title"),
                                       QStringLiteral("{title} – Info")},
                                      {QStringLiteral("copyright_text"),
                                       QStringLiteral("Since 2019, now {year}")},
                                      {QStringLiteral("app_description"),
                                       QStringLiteral("Drives & more")},
                                      {QStringLiteral("third_party_rclone_notice"),
                                       QStringLiteral("uses <b>rclone</b>")}}
            << QStringLiteral("Velmora – Info")
            << QStringList{QStringLiteral("<p>Since 2019, now ") + year +
                           QStringLiteral("</p><p>Drives & more</p><hr><p>uses <b>rclone</b></p>")};
    }

    void texts() {
        QFETCH(Catalogue, catalogue);
        QFETCH(QString, window_title);
        QFETCH(QStringList, info_parts);
        // Set before the dialog is built, so that its texts come from this row's catalogue.
        translator().translations = catalogue;

        AboutDialog dialog;
        QCOMPARE(dialog.windowTitle(), window_title);
        auto* title = dialog.findChild<QLabel*>(QStringLiteral("about_title"));
        auto* info = dialog.findChild<QLabel*>(QStringLiteral("about_info"));
        // Both pointers are used below, so a renamed label fails here and does not crash the test.
        QVERIFY(title && info);
        QCOMPARE(title->text(), QStringLiteral("Velmora v1.0.18.0"));
        QVERIFY(info->text().startsWith(QStringLiteral("<p>")));
        QVERIFY(info->text().endsWith(QStringLiteral("</p>")));
        // The parts are looked up separately because the shipped wording between them is not fixed
        // by this test. A failure prints the full text.
        for (const QString& part : info_parts)
            QVERIFY2(info->text().contains(part), qPrintable(info->text()));
        // Holds for each row: any brace left over means a placeholder the dialog did not replace.
        QVERIFY2(!info->text().contains(u'{'), "a placeholder was left unfilled");
    }

    void layout_and_ok() {
        translator().translations = shipped_catalogue(QStringLiteral("de"));
        AboutDialog dialog;
        auto* info = dialog.findChild<QLabel*>(QStringLiteral("about_info"));
        QVERIFY(info);
        QCOMPARE(dialog.minimumWidth(), 400);
        // The width is read after show(), when the layout has been applied.
        dialog.show();
        QVERIFY(dialog.width() >= 400);
        QCOMPARE(info->textFormat(), Qt::RichText);
        QVERIFY(info->wordWrap());
        // Without this the rclone link in the text would be drawn but not open a browser.
        QVERIFY(info->openExternalLinks());

        auto* box = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(box);
        QCOMPARE(box->buttons().size(), 1);
        QPushButton* ok = box->button(QDialogButtonBox::Ok);
        QVERIFY(ok);
        // A real click, not a call to accept(), so the connection from the button to the dialog is
        // tested as well.
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    // The box in each language, with the program's own catalogues.
    void store_updates_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("store");
        QTest::addColumn<QString>("box_title");
        QTest::addColumn<QString>("box_text");
        const QString none_here =
            QStringLiteral("Could not open Store:\nThis system has no app store for this program.");
        QTest::newRow("no app store here, German")
            << "de" << int(Store::Unavailable) << QStringLiteral("Fehler") << none_here;
        QTest::newRow("no app store here, English")
            << "en" << int(Store::Unavailable) << QStringLiteral("Error") << none_here;
        QTest::newRow("shell reports a failure")
            << "en" << int(Store::ShellError) << QStringLiteral("Error")
            << QStringLiteral("Could not open Store:\nShellExecuteW failed with code 2.");
        QTest::newRow("Store opens") << "de" << int(Store::Opens) << QString() << QString();
    }

    void store_updates() {
        QFETCH(QString, language);
        QFETCH(int, store);
        QFETCH(QString, box_title);
        QFETCH(QString, box_text);
        StoreFolders folders;
        folders.store = Store(store);
        folders.write_language_setting(language);
        AppFolders::write_file(folders.config_file(), AppFolders::general_only());
        ScriptedDialogs boxes;
        Main window;

        window.action_updates->trigger();
        if (box_text.isEmpty()) {
            QVERIFY(boxes.calls.isEmpty());
            QCOMPARE(folders.opened, 1);
            return;
        }
        QCOMPARE(boxes.calls.size(), 1);
        const DialogCall& box = boxes.calls.first();
        QCOMPARE(box.kind, DialogKind::critical);
        QCOMPARE(box.parent, &window);
        QCOMPARE(box.title, box_title);
        QCOMPARE(box.text, box_text);
    }

    void about_entry_runs_the_dialog_modally() {
        AppFolders folders;
        AppFolders::write_file(folders.config_file(), AppFolders::general_only());
        Main window;
        window.show();
        bool was_modal = false;
        QWidget* owner = nullptr;
        QTimer::singleShot(0, &window, [&] {
            auto* seen = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
            if (!seen)
                return;
            was_modal = seen->isModal();
            owner = seen->parentWidget();
            seen->accept();
        });
        window.action_about->trigger();
        QVERIFY2(was_modal, "the About entry did not run an About dialog modally");
        QCOMPARE(owner, &window);
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(AboutDialogTest)
#include "test_about_dialog.moc"
