#pragma once
// What the window tests of the cache refresh over real mounts share: a window whose
// status-bar messages are recorded, folders that record what the file manager is told, and
// a clean-up that lets no refresh worker outlive the window.

#include "support/mount_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "window/main_window.h"

#include <QStatusBar>
#include <QStringList>
#include <QtTest>

#include <memory>

class QCheckBox;

// Records each drive a refresh that succeeded tells the file manager about.
class ChangedRootsFolders : public WindowFixture {
public:
    mutable QStringList changed_roots;
    void notify_folder_changed(const QString& drive_root) const override {
        changed_roots << drive_root;
    }
};

// The auto-refresh check box in the row of target `name`; null without such a row.
QCheckBox* refresh_box(const Main& main, const QString& name);

template <class Folders = ChangedRootsFolders> class RefreshWindowFixture : public MountFixture {
protected:
    std::unique_ptr<Folders> folders;
    std::unique_ptr<Main> main;
    QStringList messages; // status-bar messages, in the order shown

    // From the test's init(): new folders and message boxes, no messages yet.
    void begin_window_test() {
        folders = std::make_unique<Folders>();
        boxes = std::make_unique<ScriptedDialogs>();
        messages.clear();
    }

    // From the test's cleanup(): the mounts of this run ended, no refresh left running.
    void end_window_test() {
        if (main) {
            main->_end_all_mounts_of_this_run();
            QTRY_VERIFY_WITH_TIMEOUT(main->auto_refresh_workers.isEmpty(), scaled_ms(20000));
        }
        main.reset();
        end_mounts();
        folders.reset();
    }

    // A window on the config.ini that is there. The auto-refresh timer stays out of the way
    // unless a test gives it a tick.
    void open_window(int tick_ms = 3600000) {
        MainTimings timings;
        timings.auto_refresh_interval_ms = tick_ms;
        main = std::make_unique<Main>(timings);
        // The bar ignores a message equal to the one it shows: clearing each at once lets a
        // repeated message be seen.
        QStatusBar* bar = main->statusBar();
        QObject::connect(bar, &QStatusBar::messageChanged, bar, [this, bar](const QString& text) {
            if (text.isEmpty())
                return;
            messages << text;
            bar->clearMessage();
        });
    }
};
