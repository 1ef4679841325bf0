// The tray notice where the toolkit draws it itself: no notification service, an XEmbed tray.
// The test runs itself again on a private X server (Xvfb), plays the tray there, closes the
// window in the dark look and measures the balloon the toolkit shows.

#include "core/program_values.h"
#include "core/translator.h"
#include "support/contrast.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "window/dark_theme.h"
#include "window/main_window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

namespace {

// Set in the run on the private X server.
const char kInnerRun[] = "VELMORA_TRAY_TEST_INNER";

// The owner of the tray selection on the display, as a desktop's tray is; nullptr with `why`.
struct FakeTray;
FakeTray* open_fake_tray(QString* why);
void close_fake_tray(FakeTray* tray);

QWidget* visible_balloon() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QBalloonTip")
            return w;
    return nullptr;
}

} // namespace

class TestTrayNotice : public QObject {
    Q_OBJECT
public:
    explicit TestTrayNotice(const QString& skip_reason = QString()) : skip_reason_(skip_reason) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { close_fake_tray(tray_); }
    void notice_is_readable_in_the_dark_look_data();
    void notice_is_readable_in_the_dark_look();

private:
    QString skip_reason_;
    FakeTray* tray_ = nullptr;
};

void TestTrayNotice::initTestCase() {
    if (!skip_reason_.isEmpty())
        QSKIP(qPrintable(skip_reason_));
    QString why;
    tray_ = open_fake_tray(&why);
    QVERIFY2(tray_, qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), scaled_ms(5000));
}

void TestTrayNotice::notice_is_readable_in_the_dark_look_data() {
    WindowFixture::add_shipped_language_rows();
}

void TestTrayNotice::notice_is_readable_in_the_dark_look() {
    QFETCH(QString, language);
    ProgramTextsFixture folders(language);
    Main main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    main.close();
    QWidget* balloon = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((balloon = visible_balloon()) != nullptr, scaled_ms(1500));
    const QImage shot = balloon->grab().toImage();
    const QStringList texts{translator().get(QStringLiteral("tray_msg_title")),
                            translator().get(QStringLiteral("tray_msg_text"))};
    QStringList measured;
    for (const QLabel* label : balloon->findChildren<QLabel*>()) {
        if (!texts.contains(label->text()))
            continue;
        const QRect area(label->mapTo(balloon, QPoint(0, 0)), label->size());
        const auto [background, ink] = background_and_ink(shot, area.intersected(shot.rect()));
        const double ratio = contrast(background, ink);
        const QString seen = QStringLiteral("%1 on %2: %3 (%4)")
                                 .arg(ink.name(), background.name())
                                 .arg(ratio, 0, 'f', 1)
                                 .arg(label->text());
        QVERIFY2(ratio >= 4.5, qPrintable(seen));
        measured << seen;
    }
    QCOMPARE(measured.size(), texts.size());
    qInfo("%s", qPrintable(measured.join(QStringLiteral("; "))));
}

namespace {

// Runs this test again on a private X server with the desktop-less X platform, and without a
// session bus, so that no notification service takes the message.
int run_on_private_display(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString why;
    QProcess server;
    QByteArray display;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        why = QStringLiteral("Xvfb is not installed");
    } else {
        // -displayfd: the server picks a free display and names it, so parallel runs never meet.
        server.start(xvfb,
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x800x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const QDeadlineTimer deadline(scaled_ms(10000));
        while (!display.contains('\n') && server.waitForReadyRead(int(deadline.remainingTime())))
            display += server.readAllStandardOutput();
        if (!display.contains('\n'))
            why = QStringLiteral("Xvfb did not start: ") +
                  QString::fromLocal8Bit(server.readAllStandardError());
    }
    if (!why.isEmpty()) {
        TestTrayNotice test(why);
        return QTest::qExec(&test, argc, argv);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"),
               QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(kInnerRun), QStringLiteral("1"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess inner;
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    inner.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    inner.waitForFinished(-1);
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
    server.waitForFinished(5000);
    return inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty(kInnerRun))
        return run_on_private_display(argc, argv);
    QApplication app(argc, argv);
    apply_dark(app);
    TestTrayNotice test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tray_notice.moc"

// Last: Xlib's macros (None, Bool, Status, ...) clash with the toolkit's names.
#include <X11/Xlib.h>

namespace {

struct FakeTray {
    Display* display = nullptr;
    Window owner = 0;
};

FakeTray* open_fake_tray(QString* why) {
    auto tray = std::make_unique<FakeTray>();
    tray->display = XOpenDisplay(nullptr);
    if (!tray->display) {
        *why = QStringLiteral("cannot open the X display");
        return nullptr;
    }
    const int screen = DefaultScreen(tray->display);
    const Window root = RootWindow(tray->display, screen);
    tray->owner = XCreateSimpleWindow(tray->display, root, 0, 0, 1, 1, 0, 0, 0);
    const QByteArray selection_name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    const Atom selection = XInternAtom(tray->display, selection_name.constData(), False);
    XSetSelectionOwner(tray->display, selection, tray->owner, CurrentTime);
    // The manager's announcement, as the tray specification has it.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(tray->display, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = static_cast<long>(selection);
    event.xclient.data.l[2] = static_cast<long>(tray->owner);
    XSendEvent(tray->display, root, False, StructureNotifyMask, &event);
    XSync(tray->display, False);
    if (XGetSelectionOwner(tray->display, selection) != tray->owner) {
        *why = QStringLiteral("the tray selection is held by another client");
        close_fake_tray(tray.release());
        return nullptr;
    }
    return tray.release();
}

void close_fake_tray(FakeTray* tray) {
    if (!tray)
        return;
    if (tray->display) {
        if (tray->owner)
            XDestroyWindow(tray->display, tray->owner);
        XCloseDisplay(tray->display);
    }
    delete tray;
}

} // namespace
