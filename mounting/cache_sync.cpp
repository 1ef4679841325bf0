/*
 * Refreshes on demand the caches of mounted targets that have a remote-control port, whatever
 * their auto_refresh setting. A target needs a concrete letter, a live mount and a port before
 * refresh_one_target takes over. The work runs in worker threads, so the closing message says
 * nothing about success; failures arrive later through on_auto_refresh_completed.
 */
#include "core/drive_letters.h"
#include "window/dialogs.h"
#include "window/main_window.h"

#include <QStatusBar>

void Main::force_refresh_cache() {
    int started = 0;
    for (const TargetPair& target : list_targets()) {
        const QString& name = target.first;
        const QString letter = letter_in_use(name, target.second.letter);
        if (letter.isEmpty() || letter == u"AUTO" || !is_mounted(letter))
            continue;
        // No reconnect here: a mount without a remote-control server is left alone.
        const int port =
            rc_ports.value(name, 0) != 0 ? rc_ports.value(name) : _discover_running_rc_port(name);
        if (port == 0)
            continue;
        refresh_one_target(name);
        ++started;
    }
    // Reached with 0 when there are no targets or each one was skipped above.
    if (started == 0) {
        dialogs().warning(this, QStringLiteral("Cache Sync"),
                          QStringLiteral("Keine steuerbaren aktiven Laufwerke gefunden."));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Aktualisierung für ") + QString::number(started) +
                                 QStringLiteral(" Laufwerk(e) gestartet."),
                             4000);
}
