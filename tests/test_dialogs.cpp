#include "window/dialogs.h"

#include <QApplication>
#include <QMessageBox>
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
        const std::function<void()> show[] = {
            [&] { boxes.critical(nullptr, QStringLiteral("t"), output); },
            [&] { boxes.warning(nullptr, QStringLiteral("t"), output); },
            [&] { boxes.information(nullptr, QStringLiteral("t"), output); },
        };
        show[kind]();
        QCOMPARE(seen, Qt::PlainText);
        QCOMPARE(text, output);
    }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
