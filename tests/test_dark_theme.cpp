// The dark look as the widgets really get it: palette in every colour group, the Fusion style,
// the bold 10 pt font, the red overflow button of a toolbar that is too narrow, and hints in
// input fields that can be read.

#include "support/contrast.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_dialog.h"
#include "window/dark_theme.h"
#include "window/main_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

Q_DECLARE_METATYPE(QPalette::ColorRole)

class TestDarkTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { apply_dark(*qApp); }
    void palette_roles_data();
    void palette_roles();
    void style_and_font();
    void overflow_button_is_red();
    void placeholders_are_readable_data();
    void placeholders_are_readable();
};

void TestDarkTheme::palette_roles_data() {
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("colour");
    const QColor base(30, 32, 36), mid(42, 46, 50), text(220, 225, 232), acc(66, 135, 245);
    QTest::newRow("Window") << QPalette::Window << base;
    QTest::newRow("WindowText") << QPalette::WindowText << text;
    QTest::newRow("Base") << QPalette::Base << mid;
    QTest::newRow("AlternateBase") << QPalette::AlternateBase << base;
    QTest::newRow("ToolTipBase") << QPalette::ToolTipBase << mid;
    QTest::newRow("ToolTipText") << QPalette::ToolTipText << text;
    QTest::newRow("Text") << QPalette::Text << text;
    QTest::newRow("Button") << QPalette::Button << mid;
    QTest::newRow("ButtonText") << QPalette::ButtonText << text;
    QTest::newRow("Link") << QPalette::Link << acc;
    QTest::newRow("Highlight") << QPalette::Highlight << acc;
    QTest::newRow("HighlightedText") << QPalette::HighlightedText << QColor(255, 255, 255);
    // A hint of an empty field, disabled or not, readable on `mid`.
    QTest::newRow("PlaceholderText") << QPalette::PlaceholderText << QColor(150, 155, 162);
}

void TestDarkTheme::palette_roles() {
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, colour);
    // A widget created afterwards, disabled, in each group: the same colour everywhere.
    QLineEdit edit;
    edit.setEnabled(false);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(edit.palette().color(group, role), colour);
        QCOMPARE(QApplication::palette().color(group, role), colour);
    }
}

void TestDarkTheme::style_and_font() {
    // With a style sheet in force the application's style is a wrapper around the chosen one.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    const QString style = QApplication::style()->name();
    qApp->setStyleSheet(sheet);
    QCOMPARE(style, QStringLiteral("fusion"));
    QPushButton button(QStringLiteral("OK"));
    QCOMPARE(button.font().pointSize(), 10);
    QVERIFY(button.font().bold());
}

void TestDarkTheme::overflow_button_is_red() {
    QMainWindow window;
    auto* toolbar = window.addToolBar(QStringLiteral("Main Toolbar"));
    for (int i = 0; i < 12; ++i)
        toolbar->addAction(QStringLiteral("Action number %1").arg(i));
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QToolButton* overflow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (overflow = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) &&
            overflow->isVisible(),
        scaled_ms(5000));
    // The style sheet's red background, not the palette's dark button colour. The 4 px left
    // margin stays outside the drawn box.
    const QImage image = overflow->grab().toImage();
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & 0xffffff];
    QRgb most = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts.value(most))
            most = it.key();
    QCOMPARE(QColor(most), QColor(0xd3, 0x2f, 0x2f));

    // Plain toolbar buttons keep the dark look.
    auto* plain = qobject_cast<QToolButton*>(toolbar->widgetForAction(toolbar->actions().first()));
    QVERIFY(plain);
    const QImage plain_image = plain->grab().toImage();
    QVERIFY(QColor(plain_image.pixel(1, 1)) != QColor(0xd3, 0x2f, 0x2f));
}

void TestDarkTheme::placeholders_are_readable_data() {
    WindowFixture::add_shipped_language_rows();
}

// The target editor with the program's catalogues: each hint is measured on what the field
// draws, empty and without focus, inside its frame.
void TestDarkTheme::placeholders_are_readable() {
    QFETCH(QString, language);
    ProgramTextsFixture folders(language);
    Main main;
    TargetDialog dialog(&main);
    dialog.radio_dropbox->click();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.ed_name->setFocus();

    QStringList measured;
    for (QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
        if (field->placeholderText().isEmpty())
            continue;
        QVERIFY2(field->isVisible(), qPrintable(field->placeholderText()));
        field->clear();
        QVERIFY(!field->hasFocus());
        const QImage shot = field->grab().toImage();
        const auto [background, ink] = background_and_ink(shot, shot.rect().adjusted(4, 4, -4, -4));
        const double ratio = contrast(background, ink);
        const QString seen =
            QStringLiteral("%1 on %2: %3 (%4; palette %5 on %6)")
                .arg(ink.name(), background.name())
                .arg(ratio, 0, 'f', 1)
                .arg(field->placeholderText(),
                     field->palette().color(QPalette::PlaceholderText).name(QColor::HexArgb),
                     field->palette().color(field->backgroundRole()).name());
        QVERIFY2(ratio >= 3.0, qPrintable(seen));
        measured << seen;
    }
    // The remote name and the path of a Dropbox target.
    QCOMPARE(measured.size(), 2);
    qInfo("%s", qPrintable(measured.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestDarkTheme)
#include "test_dark_theme.moc"
