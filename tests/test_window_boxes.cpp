// The window's boxes as the toolkit really shows them, in the dark look on a 1280x800 screen:
// the diagnosis result of a real login to the private sshd, and the password prompts.

#include "core/program_values.h"
#include "core/translator.h"
#include "support/config_text.h"
#include "support/modal_script.h"
#include "support/sshd_fixture.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/dark_theme.h"
#include "window/main_window.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QSize kScreen(1280, 800);

} // namespace

class TestWindowBoxes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), kScreen); }
    void diagnosis_result_fits_the_screen_data();
    void diagnosis_result_fits_the_screen();
    void password_prompts_show_markup_as_typed_data();
    void password_prompts_show_markup_as_typed();
};

void TestWindowBoxes::diagnosis_result_fits_the_screen_data() {
    WindowFixture::add_shipped_language_rows();
}

// rclone -vv says far more than the 4000 characters shown: grown to its text the box would
// reach past the screen's lower edge with its button.
void TestWindowBoxes::diagnosis_result_fits_the_screen() {
    QFETCH(QString, language);
    SshdFixture sshd;
    START_OR_SKIP(sshd);
    // A key kept deep in a folder tree: rclone's log names its path several times, and the
    // output passes the 4000 characters shown.
    QTemporaryDir keys;
    QString key_folder = keys.path();
    for (int i = 0; i < 8; ++i)
        key_folder += QStringLiteral("/keys-of-the-web-servers-kept-here-for-the-connection-test");
    QVERIFY(QDir().mkpath(key_folder));
    const QString key = key_folder + QStringLiteral("/client_key");
    QVERIFY(QFile::copy(sshd.key_file(), key));
    ProgramTextsFixture folders(language);
    folders.write_config(
        general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
        target_section(QStringLiteral("web"),
                       {QStringLiteral("host = ") + sshd.host(),
                        QStringLiteral("port = ") + QString::number(sshd.port()),
                        QStringLiteral("user = ") + sshd.user(),
                        QStringLiteral("key_file = ") + key}));
    Main main;
    main.show();
    main.table->selectRow(0);

    QString title, text;
    QRect box_frame, ok_area;
    bool scrolls = false, end_reached = false;
    const auto measure = [&](QDialog* box) {
        title = box->windowTitle();
        box_frame = box->frameGeometry();
        const auto* buttons = box->findChild<QDialogButtonBox*>();
        if (const QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr)
            ok_area = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        if (auto* view = box->findChild<QPlainTextEdit*>()) {
            text = view->toPlainText();
            QScrollBar* bar = view->verticalScrollBar();
            scrolls = bar->maximum() > 0;
            bar->setValue(bar->maximum());
            QTextCursor end(view->document());
            end.movePosition(QTextCursor::End);
            end_reached = view->viewport()->rect().contains(view->cursorRect(end));
        }
        box->accept();
    };
    ModalScript look(on_dialog<QDialog>(measure), 40000);
    main.diagnose_selected();

    QVERIFY(look.opened());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY2(screen.contains(box_frame), qPrintable(QStringLiteral("box %1,%2 %3x%4")
                                                        .arg(box_frame.x())
                                                        .arg(box_frame.y())
                                                        .arg(box_frame.width())
                                                        .arg(box_frame.height())));
    QVERIFY2(!ok_area.isEmpty() && screen.contains(ok_area),
             qPrintable(QStringLiteral("OK at %1,%2").arg(ok_area.x()).arg(ok_area.y())));
    const Translator& tr = translator();
    QCOMPARE(title, tr.get(QStringLiteral("diagnose_dialog_title"), std::nullopt,
                           {{QStringLiteral("name"), QStringLiteral("web")}}));
    const QString prefix =
        tr.get(QStringLiteral("diagnose_result_text"), std::nullopt,
               {{QStringLiteral("returncode"), 0}, {QStringLiteral("output"), QString()}});
    QVERIFY2(text.startsWith(prefix), qPrintable(text.left(200)));
    // The case that matters: the output is cut at its limit, and all of it is in the box.
    QCOMPARE(text.size() - prefix.size(), 4000);
    QVERIFY2(text.contains(QStringLiteral("DEBUG")), qPrintable(text.left(200)));
    QVERIFY(scrolls);
    QVERIFY(end_reached);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestWindowBoxes::password_prompts_show_markup_as_typed_data() {
    QTest::addColumn<bool>("mount"); // else the diagnosis
    QTest::newRow("mount") << true;
    QTest::newRow("diagnosis") << false;
}

// A host and a user are what config.ini says, markup included: never rendered.
void TestWindowBoxes::password_prompts_show_markup_as_typed() {
    QFETCH(bool, mount);
    ProgramTextsFixture folders(QStringLiteral("de"));
    folders.write_config(
        WindowFixture::general_section() +
        target_section(QStringLiteral("web"),
                       {QStringLiteral("letter = AUTO"), QStringLiteral("host = <b>fett</b>"),
                        QStringLiteral("user = <i>u</i>")}));
    Main main;
    main.table->selectRow(0);

    QString label;
    Qt::TextFormat format = Qt::AutoText;
    ModalScript look(on_dialog<QInputDialog>([&](QInputDialog* prompt) {
        if (const auto* shown = prompt->findChild<QLabel*>()) {
            label = shown->text();
            format = shown->textFormat();
        }
        prompt->reject();
    }));
    if (mount)
        main.mount_one(QStringLiteral("web"));
    else
        main.diagnose_selected();

    QVERIFY(look.opened());
    QCOMPARE(label, QStringLiteral("Passwort für <i>u</i>@<b>fett</b>:"));
    QCOMPARE(format, Qt::PlainText);
    QVERIFY(main.worker_threads.isEmpty());
}

// A screen of the size the boxes must keep to, made before the application exists.
int main(int argc, char** argv) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    AppFolders::write_file(config, QStringLiteral("{\"screens\": [{\"name\": \"screen\", \"x\": 0, "
                                                  "\"y\": 0, \"width\": %1, \"height\": %2}]}")
                                       .arg(kScreen.width())
                                       .arg(kScreen.height())
                                       .toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    QApplication app(argc, argv);
    apply_dark(app);
    TestWindowBoxes test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_boxes.moc"
