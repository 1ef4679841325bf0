#pragma once
// The main window. Its construction, window settings and window events live in window/;
// the operations of mount control, target management and the tools are members declared in
// their blocks below and defined in mounting/, targets/ and utilities/.

#include "core/ini_config.h"
#include "window/target_list.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;
class TargetTableWidget;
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
    // How long quitting waits, in all, for worker threads still running.
    int quit_wait_ms = 3000;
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

    // Window actions, in creation order; texts come from retranslate_ui.
    QAction* action_mount_sel = nullptr;
    QAction* action_unmnt_sel = nullptr;
    QAction* action_mount_all = nullptr;
    QAction* action_unmnt_all = nullptr;
    QAction* action_diag = nullptr;
    QAction* action_add = nullptr;
    QAction* action_edit = nullptr;
    QAction* action_del = nullptr;
    QAction* action_export = nullptr;
    QAction* action_import = nullptr;
    QAction* action_updates = nullptr;
    QAction* action_about = nullptr;
    QAction* action_refresh = nullptr;
    QAction* action_linux_help = nullptr;
    QAction* lang_de_action = nullptr;
    QAction* lang_en_action = nullptr;
    QToolBar* toolbar = nullptr;
    QMenu* file_menu = nullptr;
    QMenu* language_menu = nullptr;
    QMenu* help_menu = nullptr;
    QSystemTrayIcon* tray_icon = nullptr;
    // Without a parent, as a tray menu must be; the tray icon only refers to it.
    std::unique_ptr<QMenu> tray_menu;
    QAction* show_action = nullptr;
    QAction* unmount_all_tray_action = nullptr;
    QAction* quit_action = nullptr;
    QAction* disconnect_quit_action = nullptr;
    TargetTableWidget* table = nullptr;

    void init_actions();
    void init_menu();
    void init_toolbar();
    // Restyles the toolbar's extension button; idempotent.
    void check_toolbar_overflow();
    void init_tray_icon();
    void on_tray_icon_activated(QSystemTrayIcon::ActivationReason reason);
    // Shows, restores out of a minimised or maximised state, raises and activates.
    void show_window();
    // Ends the event loop; the rclone mounts keep running.
    void quit_application();
    void _restart_application();

    void retranslate_ui();
    QString _window_title_text() const;
    void update_rc_label();

    // The target sections as (name, record) pairs, read one per step of the iteration.
    TargetList list_targets() const;
    // Names in column 0 of the selected rows; empty without a selection.
    QStringList selected_names() const;
    // Rebuilds the rows from cfg; throws (leaving the table as it was) on a bad section.
    void reload_table();
    // `pos` in the table viewport's coordinates.
    void show_target_context_menu(const QPoint& pos);

    // Tick of _show_event_timer: shows the window when a later start asked for it. Never blocks.
    void _check_show_event();
    void show_about();
    // Opens the Store app's updates page; an error box when the Store cannot be reached.
    void open_store_updates();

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
    // Each writes config.ini at once and rebuilds the table.
    void add_target();
    // The first selected target, through the editor.
    void edit_target();
    // A copy under a free copy name, directly behind `name`.
    void duplicate_target(const QString& name);
    // The selected targets, after a confirmation; running mounts are left alone.
    void delete_target();
    // Toolbar actions of target management to their operations; called by init_actions.
    void connect_target_actions();

    // ---- tools (utilities/) -----------------------------------------------------------
    // Waits of the tools; tests may shorten them.
    struct ToolTimings {
        int diagnose_timeout_ms = 30000;
        int install_timeout_ms = 600000;
        int rclone_lookups = 20;
        int rclone_lookup_pause_ms = 500;
    };
    ToolTimings tool_timings;

    // An SSH login to SFTP target `name` in a terminal window of its own, starting in the
    // target's path. Problems end in a warning box (silence for a missing or non-SFTP target).
    void login_to_ssh(const QString& name);
    // The remote command that changes into `configured_path` and starts a login shell.
    static QString _ssh_start_command(const QString& configured_path);
    // The askpass helper and the terminal script in the application-data folder, written when
    // missing or different; their full paths. Throw AppError with the system's message.
    QString _ssh_askpass_helper();
    QString _powershell_ssh_helper();
    // The plain password behind a stored `pass` ("" when there is none). Throws AppError with
    // a message for the user.
    QString _revealed_ssh_password(const QString& stored_password);
    // One rclone listing of the selected target's remote; the result in a box.
    void diagnose_selected();
    // The modal help on Linux file permissions (fixed German texts).
    void show_linux_help();
    // Run once at start when no rclone was found: install, choose, quit or restart.
    void _show_rclone_missing_dialog();
    void _show_rclone_missing_dialog_store();
    // A file picker for the rclone executable; the choice is saved as rclone_path.
    void pick_rclone();
    // Diagnosis and help actions to their operations; called by init_actions.
    void connect_tool_actions();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void schedule_settings_save();
    // The widths of the target table's columns, column 0 first.
    QList<int> column_widths() const;
    void restore_saved_geometry();
    // Waits a bounded time for running worker threads before the event loop ends.
    void wait_for_workers();
};
