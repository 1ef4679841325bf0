#include "window/startup_warmup.h"

#include <QFontDatabase>
#include <QIcon>
#include <future>
#include <thread>

namespace {
// Started, waited for and joined only by the GUI thread.
struct Warmup {
    std::thread thread;
    std::future<void> icon_theme_read;
};

Warmup& warmup() {
    static Warmup running;
    return running;
}
} // namespace

void begin_startup_warmup() {
    Warmup& w = warmup();
    if (w.thread.joinable())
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
    w.icon_theme_read = std::future<void>();
}
