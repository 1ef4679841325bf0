#include "window/main_window.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/program_values.h"
#include "core/rclone_locate.h"
#include "core/translator.h"
#include "targets/target_table_widget.h"
#include "window/dialogs.h"
#include "window/slot_guard.h"
#include "window/startup_warmup.h"
#include "window/table_columns.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {
// A missing file gives an empty icon, not one that fails to load later.
QIcon read_icon(const QString& relative_path) {
    const QString path = resource_path(relative_path);
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

QTimer* repeating_timer(QObject* owner, int interval_ms) {
    auto* timer = new QTimer(owner);
    timer->setInterval(interval_ms);
    return timer;
}
} // namespace

Main::Main(const MainTimings& t) : QMainWindow(nullptr), timings(t) {
    app_icon = read_icon(QStringLiteral("icons/logo.ico"));
    tray_icon_asset = read_icon(QStringLiteral("icons/tray.png"));
    setWindowIcon(app_icon);

    resize(1020, 560);

    ini_path = program_values().ini_file;
    cfg = load_ini(ini_path);
    _mask_mount_logs();

    current_lang = QStringLiteral("de");
    load_settings();

    const QString general = QStringLiteral("general");
    if (!cfg.has_section(general))
        throw AppError(QStringLiteral("NoSectionError"), QStringLiteral("No section: 'general'"));
    rclone =
        which_rclone(cfg.get(general, QStringLiteral("rclone_path"), QStringLiteral("rclone.exe")));

    auto* central = new QWidget(this);
    central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(8, 8, 8, 8);
    setCentralWidget(central);

    is_quitting = false;

    // The actions' icons are the first theme lookup of the GUI thread.
    finish_icon_theme_warmup();
    init_actions();
    init_menu();
    init_toolbar();
    init_tray_icon();

    lbl_rc = new QLabel(central);
    central_layout->addWidget(lbl_rc);

    table = new TargetTableWidget(0, column_count, central);
    table->horizontalHeader()->setStretchLastSection(false);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { guarded([&] { show_target_context_menu(pos); }); });
    connect(table, &TargetTableWidget::row_moved, this, &Main::on_target_row_moved);
    central_layout->addWidget(table, 1);

    // They first fire once the event loop runs.
    status_timer = repeating_timer(this, timings.status_interval_ms);
    status_timer->start();
    auto_refresh_timer = repeating_timer(this, timings.auto_refresh_interval_ms);
    auto_refresh_timer->start();
    _show_event_timer = repeating_timer(this, timings.show_event_interval_ms);
    connect(_show_event_timer, &QTimer::timeout, this,
            [this] { guarded([this] { _check_show_event(); }); });
    _show_event_timer->start();

    retranslate_ui();
    reload_table();
    update_rc_label();
    init_mount_control();
    // Inside the event loop, once the window shows and the first status pass has run.
    if (rclone.isEmpty())
        QTimer::singleShot(800, this,
                           [this] { guarded([this] { _show_rclone_missing_dialog(); }); });

    status_bar = statusBar();

    restore_saved_geometry();
    finish_startup_warmup();
}

Main::~Main() = default;

void Main::restore_saved_geometry() {
    if (!saved_geometry || saved_geometry->isEmpty())
        return;
    try {
        const auto decoded = QByteArray::fromBase64Encoding(
            saved_geometry->toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
        // A block the toolkit rejects leaves the built-in size.
        if (decoded)
            restoreGeometry(*decoded);
    } catch (...) {
    }
}

void Main::save_config() {
    try {
        save_ini(ini_path, cfg);
    } catch (const std::exception& e) {
        show_save_failure(e);
        throw;
    }
}

void Main::show_save_failure(const std::exception& error) {
    dialogs().critical(
        this,
        translator().get(QStringLiteral("save_error_title"),
                         QStringLiteral("Speichern fehlgeschlagen")),
        translator().get(QStringLiteral("save_error_text"),
                         QStringLiteral("Eine Datei konnte nicht gespeichert werden:\n{error}"),
                         TextValues{{QStringLiteral("error"), error_message(error)}}));
}

void Main::schedule_settings_save() {
    // Each event gets its own save, nothing is merged: a window that keeps moving still has
    // its file rewritten while it moves. The writes are atomic, so extra ones cost nothing.
    if (status_bar)
        QTimer::singleShot(timings.settings_save_delay_ms, this,
                           [this] { guarded([this] { save_settings(); }); });
}

void Main::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    schedule_settings_save();
}

void Main::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    QTimer::singleShot(0, this, [this] { guarded([this] { check_toolbar_overflow(); }); });
    schedule_settings_save();
}
