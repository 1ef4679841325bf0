#pragma once
// The main window. Its construction, window settings and window events live in window/;
// the operations of mount control, target management and the tools are members declared in
// their blocks below and defined in mounting/, targets/ and utilities/.

#include "core/ini_config.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

class QLabel;
class QStatusBar;
class QTimer;
class QVBoxLayout;
class MountWorker;
class CacheRefreshWorker;
namespace platform {
class Process;
}

// Intervals and delays of the window's timers; tests may shorten them.
struct MainTimings {
    int status_interval_ms = 2000;
    int auto_refresh_interval_ms = 10000;
    int show_event_interval_ms = 500;
    // After the last move or resize of the shown window.
    int settings_save_delay_ms = 300;
};

class Main : public QMainWindow {
    Q_OBJECT
public:
    // Throws AppError when config.ini cannot be created or read or lacks `general`.
    explicit Main(const MainTimings& timings = MainTimings{});
    ~Main() override;

    // ---- window ----------------------------------------------------------------------
    const MainTimings timings;
    QIcon app_icon;
    QIcon tray_icon_asset;
    QString ini_path;
    IniConfig cfg;
    QString current_lang;
    std::optional<QString> saved_geometry;
    std::optional<QList<int>> saved_column_widths;
    QString rclone; // empty: no rclone executable was found
    bool is_quitting = false;
    QVBoxLayout* central_layout = nullptr;
    QLabel* lbl_rc = nullptr;
    QTimer* status_timer = nullptr;
    QTimer* auto_refresh_timer = nullptr;
    QTimer* _show_event_timer = nullptr;
    // Single-shot; restarted by every move and resize once the window is built.
    QTimer* settings_save_timer = nullptr;
    // Set last in the constructor; until then the window counts as under construction.
    QStatusBar* status_bar = nullptr;

    // Language, saved geometry and column widths from settings.json; loads the language.
    void load_settings();
    // Rewrites settings.json from the live window; write errors are ignored.
    void save_settings();
    void change_language(const QString& lang_code);

    // ---- mount control (mounting/) -----------------------------------------------------
    // State maps, keyed by target name; changed on the GUI thread only.
    QMap<QString, std::shared_ptr<platform::Process>> proc_by_name;
    QMap<QString, int> rc_ports;
    QMap<QString, QString> active_letters;
    QMap<QString, MountWorker*> worker_threads;
    QMap<QString, CacheRefreshWorker*> auto_refresh_workers;
    QMap<QString, QString> auto_refresh_errors;
    QSet<QString> auto_refresh_reconnect_pending;

    // ---- target management (targets/) -------------------------------------------------

    // ---- tools (utilities/) -----------------------------------------------------------

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void schedule_settings_save();
    // The widths of the target table's columns, column 0 first.
    QList<int> column_widths() const;
    void restore_saved_geometry();
};
