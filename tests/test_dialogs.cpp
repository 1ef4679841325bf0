/*
 * Opens each QtDialogs box for real and looks at it from inside its own modal loop. A zero-delay
 * timer is queued before the blocking call. It fires once the box runs its event loop, finds the
 * box as the active modal widget, copies out what it shows and closes it. The call then returns
 * and the copied values are compared.
 */
#include "window/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// The real boxes, closed by a timer once they are open.
class TestDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void data_boxes_show_plain_text_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("critical") << 0;
        QTest::newRow("warning") << 1;
        QTest::newRow("information") << 2;
    }
    void data_boxes_show_plain_text() {
        QFETCH(int, kind);
        // Starts as a value no row expects, so a callback that never ran fails the comparison.
        Qt::TextFormat seen = Qt::AutoText;
        QString text;
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            seen = box->textFormat();
            text = box->text();
            box->accept();
        });
        // A remote file name in rclone's output must not turn into markup.
        const QString output = QStringLiteral("<img src='/etc/passwd'><b>name</b>");
        QtDialogs boxes;
        // Indexed by the kind column, so the order must match the rows: 0 critical, 1 warning, 2
        // information.
        const std::function<void()> show[] = {
            [&] { boxes.critical(nullptr, QStringLiteral("t"), output); },
            [&] { boxes.warning(nullptr, QStringLiteral("t"), output); },
            [&] { boxes.information(nullptr, QStringLiteral("t"), output); },
        };
        show[kind]();
        QCOMPARE(seen, Qt::PlainText);
        QCOMPARE(text, output);
    }

    // A question shows its text in the format asked for, and answers with the button pressed.
    void question_keeps_its_format_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("button");
        QTest::newRow("plain, yes") << int(Qt::PlainText) << int(QMessageBox::Yes);
        QTest::newRow("plain, no") << int(Qt::PlainText) << int(QMessageBox::No);
        QTest::newRow("rich text asked for") << int(Qt::RichText) << int(QMessageBox::Yes);
    }
    void question_keeps_its_format() {
        QFETCH(int, format);
        QFETCH(int, button);
        Qt::TextFormat seen = Qt::AutoText;
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            seen = box->textFormat();
            // Clicks the button itself instead of calling accept(), because the answer depends on
            // which button closed the box.
            box->button(static_cast<QMessageBox::StandardButton>(button))->click();
        });
        QtDialogs boxes;
        // The Yes rows differ from the No passed after the button set, so handing that argument
        // back would fail them.
        const QMessageBox::StandardButton answer =
            boxes.question(nullptr, QStringLiteral("t"), QStringLiteral("<b>web</b>"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No, static_cast<Qt::TextFormat>(format));
        QCOMPARE(int(seen), format);
        QCOMPARE(int(answer), button);
    }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
