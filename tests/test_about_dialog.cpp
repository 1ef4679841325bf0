// The About dialog with the shipped language files and with a catalogue that lacks texts.

#include "core/program_values.h"
#include "core/translator.h"
#include "window/about_dialog.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using Catalogue = QMap<QString, QString>;

namespace {

QMap<QString, QString> shipped_catalogue(const QString& language) {
    QFile file(QStringLiteral(VELMORA_SOURCE_DIR "/resources/lang/") + language + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QMap<QString, QString> out;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

} // namespace

class AboutDialogTest : public QObject {
    Q_OBJECT

    QMap<QString, QString> saved;

private Q_SLOTS:
    void init() { saved = translator().translations; }
    void cleanup() { translator().translations = saved; }

    void texts_data() {
        QTest::addColumn<Catalogue>("catalogue");
        QTest::addColumn<QString>("window_title");
        QTest::addColumn<QStringList>("info_parts");

        const QString year = QString::number(QDate::currentDate().year());
        QTest::newRow("German file") << shipped_catalogue(QStringLiteral("de")) << QStringLiteral("Über Velmora")
                                     << QStringList{QStringLiteral("<p>© ") + year + QStringLiteral(" "),
                                                    QStringLiteral("</p><hr><p>"),
                                                    QStringLiteral("<a href='https://rclone.org'>")};
        QTest::newRow("English file") << shipped_catalogue(QStringLiteral("en")) << QStringLiteral("About Velmora")
                                      << QStringList{QStringLiteral("<p>© ") + year + QStringLiteral(" "),
                                                     QStringLiteral("</p><hr><p>")};
        QTest::newRow("catalogue without the texts")
            << QMap<QString, QString>{} << QStringLiteral("about_dialog_title")
            << QStringList{QStringLiteral("<p>copyright_text</p><p>app_description</p><hr><p>"
                                          "third_party_rclone_notice</p>")};
        QTest::newRow("placeholders where the texts put them")
            << QMap<QString, QString>{{QStringLiteral("about_dialog_title"), QStringLiteral("{title} – Info")},
                                      {QStringLiteral("copyright_text"), QStringLiteral("Since 2019, now {year}")},
                                      {QStringLiteral("app_description"), QStringLiteral("Drives & more")},
                                      {QStringLiteral("third_party_rclone_notice"), QStringLiteral("uses <b>rclone</b>")}}
            << QStringLiteral("Velmora – Info")
            << QStringList{QStringLiteral("<p>Since 2019, now ") + year +
                           QStringLiteral("</p><p>Drives & more</p><hr><p>uses <b>rclone</b></p>")};
    }

    void texts() {
        QFETCH(Catalogue, catalogue);
        QFETCH(QString, window_title);
        QFETCH(QStringList, info_parts);
        translator().translations = catalogue;

        AboutDialog dialog;
        QCOMPARE(dialog.windowTitle(), window_title);
        auto* title = dialog.findChild<QLabel*>(QStringLiteral("about_title"));
        auto* info = dialog.findChild<QLabel*>(QStringLiteral("about_info"));
        QVERIFY(title && info);
        QCOMPARE(title->text(), QStringLiteral("Velmora v1.0.18.0"));
        QVERIFY(info->text().startsWith(QStringLiteral("<p>")));
        QVERIFY(info->text().endsWith(QStringLiteral("</p>")));
        for (const QString& part : info_parts)
            QVERIFY2(info->text().contains(part), qPrintable(info->text()));
        QVERIFY2(!info->text().contains(u'{'), "a placeholder was left unfilled");
    }

    void layout_and_ok() {
        translator().translations = shipped_catalogue(QStringLiteral("de"));
        AboutDialog dialog;
        auto* info = dialog.findChild<QLabel*>(QStringLiteral("about_info"));
        QVERIFY(info);
        QCOMPARE(dialog.minimumWidth(), 400);
        dialog.show();
        QVERIFY(dialog.width() >= 400);
        QCOMPARE(info->textFormat(), Qt::RichText);
        QVERIFY(info->wordWrap());
        QVERIFY(info->openExternalLinks());

        auto* box = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(box);
        QCOMPARE(box->buttons().size(), 1);
        QPushButton* ok = box->button(QDialogButtonBox::Ok);
        QVERIFY(ok);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(AboutDialogTest)
#include "test_about_dialog.moc"
