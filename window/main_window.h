#pragma once
// The main window. Its construction, window settings and window events live in window/;
// the operations of mount control, target management and the tools are members declared in
// their blocks below and defined in mounting/, targets/ and utilities/.

#include "core/ini_config.h"
#include "core/mount_waits.h"
#include "window/target_list.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <exception>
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
struct TargetContext;
namespace platform {
class Process;
}

// Intervals and delays of the window's timers; tests may shorten them.
struct MainTimings {
    int status_interval_ms = 2000;
    int auto_refresh_interval_ms = 10000;
    int show_event_interval_ms = 500;
    // After each move or resize of the built window, one save per event.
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
    // Set last in the constructor; until then the window counts as under construction.
    QStatusBar* status_bar = nullptr;

    // Language, saved geometry and column widths from settings.json; loads the language.
    void load_settings();
    // Rewrites settings.json from the live window. A failed write is shown once, not again
    // for every move while the same failure lasts; it never ends what called the save.
    void save_settings();
    void change_language(const QString& lang_code);
    // Reads settings.json again and puts its language, geometry and column widths in force,
    // as a start would: after an import, so that the next save keeps them.
    void apply_window_settings();
    // save_ini(ini_path, cfg). A failure is shown in an error box and then passed on: the
    // operation that saved ends there, and its change stays in memory.
    void save_config();
    // The error box of a failed save; the error's message names the file and the reason.
    void show_save_failure(const std::exception& error);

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
    // Stops every target, also those this run mounted under a name no longer configured,
    // then quits.
    void disconnect_and_quit();
    void _restart_application();

    void retranslate_ui();
    QString _window_title_text() const;
    void update_rc_label();

    // The target sections as (name, record) pairs, read one per step of the iteration.
    TargetList list_targets() const;
    // Names in the name column of the selected rows; empty without a selection.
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
    // Names whose one-time reconnect has run in this window's life.
    QSet<QString> auto_refresh_reconnected;

    // Delays and limits of mount control; tests may shorten them.
    struct MountControlTimes {
        int unmount_refresh_ms = 500;         // status pass after an unmount
        int cleanup_delay_ms = 1100;          // drive clean-up after an unmount
        int cleanup_refresh_ms = 500;         // status pass after the clean-up
        int attempt_stop_wait_ms = 2000;      // for a stopped attempt's thread
        int process_end_wait_ms = 2000;       // for an ended rclone process
        int quit_cleanup_ms = 2000;           // for the drives' clean-up at disconnect-and-quit
        int letter_discovery_ms = 5000;       // process listing for a drive letter
        int port_discovery_ms = 8000;         // process listing for a remote-control port
        int reconnect_mount_ms = 2200;        // new mount after the one-time reconnect's unmount
        int cache_refresh_timeout_ms = 15000; // each cache-forget request
        int mount_log_check_ms = 60000;       // between two looks at the sizes of the mount logs
        qint64 mount_log_limit = 4 * 1024 * 1024; // a mount log past it is emptied
        MountWaits worker;                        // the waits of each mount attempt
    };
    MountControlTimes mount_times;
    // Names whose running mount was looked for once in this window's life.
    QSet<QString> _discovery_checked;
    // Started when the mount logs were last looked at.
    QElapsedTimer _mount_logs_checked;
    // Cuts back the mount logs, at most once per mount_log_check_ms.
    void _trim_mount_logs();
    // Masks every mount log of any run: the remote-control secret, every form of every stored
    // password and every logged password value. At the start and whenever a mount of an
    // earlier run is adopted: a run that ended by a signal or a crash masked nothing.
    void _mask_mount_logs();

    // Connects the toolbar and tray entries and the status timer; called once by the
    // constructor, after the actions and timers exist.
    void init_mount_control();
    void mount_one(const QString& name);
    // The report lands on the target that holds the attempt in worker_threads now, whatever
    // name it was started under: a rename moves the entry.
    void on_mount_finished(const QString& reported_name, bool success, const QString& message,
                           const std::shared_ptr<platform::Process>& process, int rc_port);
    void mount_selected();
    void mount_all();
    void unmount_one(const QString& name);
    // The letter the target uses now: the one this run holds for it, else the configured one
    // (cleaned), which the first form reads only when needed.
    QString letter_in_use(const QString& name) const;
    QString letter_in_use(const QString& name, const QString& configured) const;
    // Removes what a mount left on `letter` unless a newer mount holds it by then.
    void _unmount_cleanup(const QString& letter);
    void unmount_selected();
    void unmount_all();
    // A renamed target takes its entries in the state maps along, and so its mount, which
    // runs on untouched. Entries already under `new_name` (a deleted target's, which stay)
    // are kept under a key that no target can have.
    void _carry_mount_state(const QString& old_name, const QString& new_name);
    // Ends every mount attempt and rclone process this run started, whatever the target is
    // called now (a renamed or deleted target keeps its entries under the old name); for
    // disconnect-and-quit, after unmount_all.
    void _end_all_mounts_of_this_run();
    // Ends the target's mount attempt and the rclone this run started for it, and forgets
    // its port and letter. While _joint_stops is engaged it only asks them to end.
    void _stop_mount_of_this_run(const QString& name);
    // What a stop asked to end: the attempt, the rclone of a mount, and the drive letter
    // the target held.
    struct EndingMount {
        MountWorker* attempt = nullptr;
        std::shared_ptr<platform::Process> process;
        QString letter;
    };
    // Engaged while disconnect-and-quit stops everything: the stops end together.
    std::optional<QList<EndingMount>> _joint_stops;
    // Ends what _joint_stops holds against one deadline, then cleans the drives of the
    // ended rclone processes, at most the clean-up wait in all.
    void _end_joint_stops();
    // Ended rclone processes that have not been reaped yet, looked at by _reap_timer: a
    // child that ends unwatched stays a zombie for as long as the window runs.
    QList<std::shared_ptr<platform::Process>> _unreaped;
    QTimer* _reap_timer = nullptr;
    void _reap_when_ended(const std::shared_ptr<platform::Process>& process);
    // One pass over the rows: the "Auto (X:)" letter, the status text, the open-drive button.
    void refresh_status();
    void open_drive(const QString& letter, const QString& target_name);
    // What discovery needs of config.ini to tell the target's mount from the others': the
    // target names, and the remote of the target's own mount command.
    TargetContext _target_context(const QString& name) const;
    // The drive letter of a running rclone mount of `name`; "" when none or on any failure.
    QString _discover_running_mount_letter(const QString& name);
    // Whether the target's own mount holds `letter`: this run's, or a running rclone mount
    // of an earlier run that discovery finds for the target.
    bool holds_letter(const QString& name, const QString& letter);
    // The remote-control port of a running rclone mount of `name`, stored in rc_ports; 0
    // when none, on any failure, or for a name without a section.
    int _discover_running_rc_port(const QString& name);

    // Cache refresh. Every cache-forget request goes through refresh_one_target, so at most
    // one per target is in flight; a success tells the file manager.
    // The row's check box: stores the setting and, when switched on, refreshes at once.
    void set_auto_refresh(const QString& name, bool enabled);
    // Tick of auto_refresh_timer: every target with the setting on, in table order.
    void refresh_auto_targets();
    // One cache-forget request on a worker, or the one-time reconnect when no port is known.
    void refresh_one_target(const QString& name);
    void _reconnect_for_auto_refresh_if_needed(const QString& name);
    void _finish_auto_refresh_reconnect(const QString& name);
    // When `worker`'s thread has ended: unregisters it (if still registered) and releases it.
    void _cleanup_auto_refresh_worker(const QString& name, CacheRefreshWorker* worker);
    void on_auto_refresh_completed(const QString& name, bool success, const QString& error);
    // Tells the file manager that the target's drive changed; never fails.
    void _notify_explorer_refresh(const QString& name);
    // The toolbar's cache sync: a refresh of every mounted target with a reachable port.
    void force_refresh_cache();

    // ---- target management (targets/) -------------------------------------------------
    // Each writes config.ini at once and rebuilds the table.
    void add_target();
    // The first selected target, through the editor; a renamed one keeps its mount.
    void edit_target();
    // A copy under a free copy name, directly behind `name`.
    void duplicate_target(const QString& name);
    // The selected targets, after a confirmation; running mounts are left alone.
    void delete_target();
    // Toolbar actions of target management to their operations; called by init_actions.
    void connect_target_actions();
    // Moves a target's section as a drop in the table asks, saves and selects it.
    void on_target_row_moved(int source_row, int target_row);
    // The settings as one zip archive ("config.ini", "settings.json"), through file dialogs;
    // each ends with a box that reports success or the error.
    void export_settings();
    void import_settings();
    // Stores the chosen rclone executable as general/rclone_path and uses it at once.
    void pick_rclone();
    // config.ini in the desktop's application for its type; the window does not re-read it.
    void open_ini();
    // Created with the other window actions; no menu or toolbar shows them.
    QAction* action_pick_rc = nullptr;
    QAction* action_open_ini = nullptr;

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
    // The failure of settings.json that the last box showed; empty once a save works again.
    QString shown_settings_failure;
    // Waits a bounded time for running worker threads before the event loop ends.
    void wait_for_workers();
};
