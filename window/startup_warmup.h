#pragma once
// Work the first window needs that can run beside the GUI thread while the window is built:
// the index of the icon theme and the font database (reading them takes about as long as a
// bare window needs to appear), the session bus connection and the listing of running rclone
// processes.

#include <QStringList>
#include <optional>

// Starts the warm-up once a QApplication exists; a second call does nothing.
void begin_startup_warmup();
// Waits for the icon theme's part. The GUI thread calls it before its first icon-theme
// lookup: the toolkit's icon loader is not shared between threads, the font database is.
void finish_icon_theme_warmup();
// The listing of running rclone processes made at the warm-up's start, once: a second call,
// or one without a warm-up, gives nothing and the caller lists them itself.
std::optional<QStringList> take_startup_rclone_lines();
// Waits for all of the warm-up.
void finish_startup_warmup();

// Runs begin and finish around a scope, so that no exit path leaves the warm-up running.
class StartupWarmup {
public:
    StartupWarmup() { begin_startup_warmup(); }
    ~StartupWarmup() { finish_startup_warmup(); }
    StartupWarmup(const StartupWarmup&) = delete;
    StartupWarmup& operator=(const StartupWarmup&) = delete;
};
