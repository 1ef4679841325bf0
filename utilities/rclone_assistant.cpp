#include "core/app_paths.h"
#include "core/rclone_locate.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "platform/platform.h"
#include "window/dialogs.h"
#include "window/main_window.h"

#include <QApplication>
#include <QThread>

namespace {

// The one named value is filled in after translation; a text it cannot fill stays as it is.
QString with_value(const QString& text, const QString& name, const QString& value) {
    // value_or supplies the unfilled text when the placeholders cannot be resolved, so a faulty
    // translation still yields a readable message.
    return fill_placeholders(text, {{name, value}}).value_or(text);
}

} // namespace

void Main::_show_rclone_missing_dialog_store() {
    const Translator& tr = translator();
    const int choice = dialogs().choose(
        this, QMessageBox::Warning,
        tr.get(QStringLiteral("rclone_store_missing_title"), QStringLiteral("rclone wird benötigt")),
        tr.get(QStringLiteral("rclone_store_missing_text"),
               QStringLiteral("<b>rclone.exe</b> wurde nicht gefunden.<br><br>Velmora benötigt rclone, um "
                              "Laufwerke einzubinden.<br><br>Bitte installiere rclone separat (z.&nbsp;B. "
                              "über den Microsoft Store oder von <a "
                              "href='https://rclone.org/downloads/'>rclone.org</a>) und wähle anschließend "
                              "die Datei <code>rclone.exe</code> aus.")),
        {tr.get(QStringLiteral("toolbar_pick_rclone"), QStringLiteral("rclone wählen…")),
         tr.get(QStringLiteral("tray_quit"), QStringLiteral("Beenden"))},
        Qt::RichText);
    // The result is the index into the button list: 0 is the pick button, so the order of the two
    // labels matters. Any other result quits.
    if (choice != 0) {
        quit_application();
        return;
    }
    // The picker's outcome is not taken from a return value but looked up again through the
    // setting. The program therefore quits only if that lookup finds nothing, whatever happened in
    // the picker.
    pick_rclone();
    rclone = which_rclone(
        cfg.get(QStringLiteral("general"), QStringLiteral("rclone_path"), QStringLiteral("rclone.exe")));
    update_rc_label();
    if (rclone.isEmpty())
        quit_application();
}

void Main::_show_rclone_missing_dialog() {
    if (is_store_build()) {
        _show_rclone_missing_dialog_store();
        return;
    }
    const Translator& tr = translator();
    const QString command = platform::layer().rclone_install_command().join(QLatin1Char(' '));
    const QString offer = with_value(
        tr.get(QStringLiteral("rclone_winget_confirm_text"),
               QStringLiteral("<b>rclone</b> wurde nicht gefunden.<br><br>Velmora benötigt rclone, um "
                              "Laufwerke einzubinden.<br><br>Soll rclone jetzt automatisch mit dem "
                              "Paketmanager des Systems installiert werden?<br><br><code>{command}</code>"
                              "<br><br>Bei Nein wird das Programm beendet.")),
        QStringLiteral("command"), command.toHtmlEscaped());
    const QMessageBox::StandardButton answer = dialogs().question(
        this,
        tr.get(QStringLiteral("rclone_winget_confirm_title"), QStringLiteral("rclone installieren?")),
        offer, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
        quit_application();
        return;
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const platform::RunResult run = platform::layer().install_rclone(tool_timings.install_timeout_ms);
    QApplication::restoreOverrideCursor();

    const auto fail = [&](const QString& error) {
        dialogs().critical(this,
                           tr.get(QStringLiteral("rclone_winget_error_title"),
                                  QStringLiteral("rclone-Installation fehlgeschlagen")),
                           with_value(tr.get(QStringLiteral("rclone_winget_error_text"),
                                             QStringLiteral("rclone konnte nicht installiert werden:\n{error}")),
                                      QStringLiteral("error"), error));
        quit_application();
    };
    if (!run.started)
        return fail(QStringLiteral("The installer could not be started: ") + run.start_error);
    if (run.timed_out)
        return fail(QStringLiteral("The installation did not finish within %1 s and was stopped.")
                        .arg(tool_timings.install_timeout_ms / 1000.0));
    if (run.crashed)
        return fail(QStringLiteral("The installer ended abnormally."));
    if (run.exit_code != 0) {
        const QString output =
            (QString::fromUtf8(run.std_out) + QLatin1Char('\n') + QString::fromUtf8(run.std_err)).trimmed();
        return fail(output.isEmpty() ? QStringLiteral("Exitcode %1").arg(run.exit_code) : output);
    }

    // The installer changes PATH for new processes only; its package folder is searched too.
    rclone.clear();
    for (int i = 0; i < tool_timings.rclone_lookups; ++i) {
        rclone = which_rclone(QString());
        if (!rclone.isEmpty())
            break;
        QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(tool_timings.rclone_lookup_pause_ms));
    }
    if (rclone.isEmpty()) {
        _restart_application();
        return;
    }
    cfg.set(QStringLiteral("general"), QStringLiteral("rclone_path"), rclone);
    save_config();
    update_rc_label();
}
