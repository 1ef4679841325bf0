#include "window/startup_warmup.h"

#include "mounting/running_mounts.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QIcon>
#include <future>
#include <thread>

namespace {
// Started, waited for and joined only by the GUI thread.
struct Warmup {
    std::thread thread;
    std::future<void> icon_theme_read;
    // Beside the theme reader: its waits are on other processes, not on the disk.
    std::thread side;
    std::future<QStringList> rclone_lines;
};

// As long as a status pass waits for the listing.
constexpr int rclone_listing_limit_ms = 5000;

Warmup& warmup() {
    static Warmup running;
    return running;
}
} // namespace

void begin_startup_warmup() {
    Warmup& w = warmup();
    if (w.thread.joinable() || w.side.joinable())
        return;
    std::promise<void> icon_theme_read;
    std::future<void> read = icon_theme_read.get_future();
    try {
        // One thread, the theme first: the GUI thread needs it first, and two readers side
        // by side slow each other down more than they gain.
        w.thread = std::thread([done = std::move(icon_theme_read)]() mutable {
            try {
                // A name no theme has: the lookup reads the whole chain of theme indexes. The
                // platform themes of this toolkit hand out its own loader's engine, which
                // touches nothing the GUI thread uses before it waits for this part.
                QIcon::hasThemeIcon(QStringLiteral("velmora-warmup-probe"));
            } catch (...) {
                // The GUI thread reads what is missing itself when it needs it.
            }
            done.set_value();
            try {
                QFontDatabase::families();
            } catch (...) {
            }
        });
        w.icon_theme_read = std::move(read);
    } catch (...) {
        // No thread to spare: the window is built without the head start.
    }
    std::promise<QStringList> listed;
    std::future<QStringList> lines = listed.get_future();
    try {
        w.side = std::thread([done = std::move(listed)]() mutable {
            try {
                // The tray icon asks the session bus for a tray host; connecting to the bus
                // is the slow part of that, and the connection is shared.
                QDBusConnection::sessionBus();
            } catch (...) {
            }
            // Never a broken promise: the status pass that takes it must get a listing.
            QStringList listing;
            try {
                listing = running_rclone_lines(rclone_listing_limit_ms);
            } catch (...) {
            }
            done.set_value(std::move(listing));
        });
        w.rclone_lines = std::move(lines);
    } catch (...) {
        // The first status pass lists the processes itself.
    }
}

std::optional<QStringList> take_startup_rclone_lines() {
    Warmup& w = warmup();
    if (!w.rclone_lines.valid())
        return std::nullopt;
    return w.rclone_lines.get();
}

void finish_icon_theme_warmup() {
    Warmup& w = warmup();
    if (w.icon_theme_read.valid())
        w.icon_theme_read.wait();
}

void finish_startup_warmup() {
    Warmup& w = warmup();
    if (w.thread.joinable())
        w.thread.join();
    if (w.side.joinable())
        w.side.join();
    w.icon_theme_read = std::future<void>();
    // Only the window's first status pass may use a listing that old.
    w.rclone_lines = std::future<QStringList>();
}
