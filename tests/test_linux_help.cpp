// The Linux permissions help: a fresh modal dialog with fixed German texts on each call.

#include "support/window_fixture.h"
#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <memory>

namespace {

// Copies of what the open dialog showed, so the checks after trigger() need no access to a dialog
// that has been closed.
struct Seen {
    QString title;
    QSize minimum;
    QStringList tabs;
    // Starts at a value that no tab has, so an inspection that never ran fails the comparison with
    // 0.
    int current_tab = -1;
    QStringList pages; // plain text of each page
    // Starts true because the pages are combined with a logical and: one editable page makes it
    // false for good.
    bool read_only = true;
    bool modal = false;
};

// Looks at the open dialog, switches to the last tab and presses OK.
void inspect_and_close(Seen* seen) {
    // The modal dialog runs its own event loop inside trigger(), so nothing after that call runs
    // until the dialog closes. The look at it must be queued beforehand and then fires in that
    // loop. The pointer stays valid because the caller's Seen outlives the call.
    QTimer::singleShot(50, [seen] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        seen->modal = dialog->isModal();
        seen->title = dialog->windowTitle();
        seen->minimum = dialog->minimumSize();
        auto* tabs = dialog->findChild<QTabWidget*>();
        QVERIFY(tabs);
        seen->current_tab = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            seen->tabs << tabs->tabText(i);
            auto* browser = tabs->widget(i)->findChild<QTextBrowser*>();
            QVERIFY(browser);
            seen->read_only = seen->read_only && browser->isReadOnly();
            seen->pages << browser->toPlainText();
        }
        // Leaves the dialog on its third tab. If the same dialog were shown again, the second
        // round would find index 2 where 0 is expected.
        tabs->setCurrentIndex(2);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(buttons->buttons().size(), 1);
        // The click closes the dialog and lets the waiting trigger() return.
        buttons->button(QDialogButtonBox::Ok)->click();
    });
}

} // namespace

class LinuxHelpTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opens_fresh_with_fixed_texts_data();
    void opens_fresh_with_fixed_texts();
};

// Both rows are held to the same German texts, so neither the chosen language nor a configured
// target may change the help.
void LinuxHelpTest::opens_fresh_with_fixed_texts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("targets");
    QTest::newRow("German, no targets") << "de" << QByteArray();
    QTest::newRow("English, with a target") << "en" << QByteArray("[target:web]\r\nhost = h\r\n\r\n");
}

void LinuxHelpTest::opens_fresh_with_fixed_texts() {
    QFETCH(QString, language);
    QFETCH(QByteArray, targets);
    WindowFixture fixture;
    // Written before the window is built, because the window reads its configuration while it is
    // constructed.
    fixture.write_config(WindowFixture::general_section() + targets);
    Main main;
    main.change_language(language);

    // The second round shows whether anything of the first dialog was kept.
    for (int round = 0; round < 2; ++round) {
        Seen seen;
        // Must come before trigger(), which does not return until this inspection has pressed OK.
        inspect_and_close(&seen);
        main.action_linux_help->trigger();
        QVERIFY(seen.modal);
        QCOMPARE(seen.title, QStringLiteral("Hilfe bei Rechte-Problemen auf dem Linux Server"));
        QCOMPARE(seen.minimum, QSize(780, 580));
        QCOMPARE(seen.tabs, QStringList({"1. Sysadmin-Lösung (Empfohlen)", "2. Manuell Reparieren (chown)",
                                         "3. Automatischer Watchdog"}));
        // A new dialog each time: the tab chosen last time is forgotten.
        QCOMPARE(seen.current_tab, 0);
        QVERIFY(seen.read_only);
        // Guards the indexing in the loop below, which reads pages 0 to 2.
        QCOMPARE(seen.pages.size(), 3);
        // Fragments that each page must contain, in tab order. They are compared with the plain
        // text, so an ampersand stands for itself and the markup of a page may change freely.
        const QList<QStringList> expected = {
            {"1. Gruppe des Zielordners ändern:", "sudo chown -R deinUser:www-data /var/www/deinOrdner",
             "3. Ordner-Rechte anpassen (Besitzer & Gruppe dürfen schreiben):", "sudo chmod -R 775 /var/www/deinOrdner",
             "Ergebnis:"},
            {"sudo chown -R deinUser:www-data /var/www/deinOrdner && sudo chmod -R 755 /var/www/deinOrdner",
             "ls -la /var/www | grep deinOrdner", "drwxr-xr-x 5 deinUser www-data 4096 Jan 1 16:10 deinOrdner",
             "WICHTIGE FEHLERQUELLE:", "chown $deinUser"},
            {"sudo apt-get install incron", "sudo incrontab -e",
             "/var/www/deinOrdner IN_CREATE,IN_MODIFY /bin/chown -R deinUser:www-data /var/www/deinOrdner"},
        };
        for (int i = 0; i < 3; ++i)
            for (const QString& text : expected[i])
                QVERIFY2(seen.pages[i].contains(text), qPrintable(QString::number(i) + ": " + text));
    }
}

QTEST_MAIN(LinuxHelpTest)
#include "test_linux_help.moc"
