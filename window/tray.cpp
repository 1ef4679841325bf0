#include "core/mount_worker.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "platform/platform.h"
#include "window/main_window.h"
#include "window/single_instance.h"
#include "window/slot_guard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QMenu>
#include <QProcess>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

void Main::init_tray_icon() {
    tray_icon = new QSystemTrayIcon(this);
    tray_icon->setIcon(tray_icon_asset);
    tray_menu = std::make_unique<QMenu>();
    show_action = new QAction(this);
    unmount_all_tray_action = new QAction(this);
    quit_action = new QAction(this);
    disconnect_quit_action = new QAction(this);
    tray_menu->addAction(show_action);
    tray_menu->addAction(unmount_all_tray_action);
    tray_menu->addSeparator();
    tray_menu->addAction(quit_action);
    tray_menu->addAction(disconnect_quit_action);
    connect(show_action, &QAction::triggered, this, [this] { guarded([this] { show_window(); }); });
    connect(quit_action, &QAction::triggered, this,
            [this] { guarded([this] { quit_application(); }); });
    connect(disconnect_quit_action, &QAction::triggered, this,
            [this] { guarded([this] { disconnect_and_quit(); }); });
    tray_icon->setContextMenu(tray_menu.get());
    connect(tray_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                guarded([&] { on_tray_icon_activated(reason); });
            });
    tray_icon->show();
}

void Main::disconnect_and_quit() {
    // Each stop only asks its mount to end; all are then ended against one deadline, and the
    // drives they leave are cleaned before the program ends.
    _joint_stops.emplace();
    // A broken target list must not keep the user from leaving: what this run started is
    // ended either way.
    guarded([this] { unmount_all(); });
    _end_all_mounts_of_this_run();
    _end_joint_stops();
    quit_application();
}

void Main::on_tray_icon_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (isHidden())
        show_window();
    else
        hide();
}

void Main::closeEvent(QCloseEvent* event) {
    guarded([this] { save_settings(); });
    if (is_quitting) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
    guarded([this] {
        tray_icon->showMessage(translator().get(QStringLiteral("tray_msg_title")),
                               translator().get(QStringLiteral("tray_msg_text")),
                               QSystemTrayIcon::Information, 2000);
    });
}

void Main::show_window() {
    show();
    showNormal();
    raise();
    activateWindow();
    // The native restore also ends a minimised or maximised state the toolkit does not see.
    guarded([this] {
        platform::layer().restore_and_raise_window(static_cast<std::intptr_t>(winId()));
    });
}

void Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QTimer::singleShot(100, this, [this] { guarded([this] { check_toolbar_overflow(); }); });
}

void Main::quit_application() {
    is_quitting = true;
    guarded([this] { save_settings(); });
    tray_icon->hide();
    // An attempt still connecting would hold the wait below for its whole drive wait; asked
    // to stop, it ends its rclone at once. Its report would find no event loop.
    for (MountWorker* worker : std::as_const(worker_threads)) {
        disconnect(worker, &MountWorker::finished, this, &Main::on_mount_finished);
        worker->quit();
    }
    wait_for_workers();
    QApplication::quit();
}

void Main::wait_for_workers() {
    // Workers are children of the window, which is destroyed once the event loop has ended.
    // A thread that outlives the common deadline is let go of, never destroyed while it runs.
    const QDeadlineTimer deadline(timings.quit_wait_ms);
    for (QThread* worker : findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        if (!worker->wait(deadline))
            worker->setParent(nullptr);
}

void Main::_restart_application() {
    const QString app_path = QCoreApplication::applicationFilePath();
    // The new process would otherwise find this one's guard, wake it and end at once.
    release_single_instance();
    QProcess::startDetached(app_path, start_arguments());
    quit_application();
}
