/*
 * Shows a modal help dialog, in German, on repairing file permissions on a Linux server. Three
 * page builders assemble HTML from shared templates, and the dialog puts each page in a tab of its
 * own. The shell commands are display text for the user to copy; nothing here runs them. Texts are
 * fixed in the code and do not pass through the translator.
 */
#include "window/main_window.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The templates take their content through %1. Content is inserted as HTML, so plain text must be
// escaped by the caller, as heading and step do.
const QString kPage = QStringLiteral(
    "<div style=\"font-family: 'Segoe UI', sans-serif; color: #dcdcdc; font-size: 13px; "
    "line-height: 1.5;\">%1</div>");
const QString kCommand = QStringLiteral(
    "<div style=\"background: #222200; color: #ffff00; border: 1px solid #999900; border-left: 5px "
    "solid #ffff00; padding: 8px 12px; font-family: Consolas, monospace; font-size: 14px; "
    "font-weight: bold; margin: 6px 0; border-radius: 4px;\">%1</div>");
const QString kCode = QStringLiteral("<code>%1</code>");

// The number only picks the top margin, 10px for the first heading and 12px for later ones; the
// visible "1." is part of the text. The text is filled in last, so a "%1" inside it would not be
// taken for a placeholder.
QString heading(int number, const QString& text) {
    return QStringLiteral("<h3 style=\"color: #ffffff; margin-top: %1px; margin-bottom: 4px;\">%2</h3>")
        .arg(number == 1 ? 10 : 12)
        .arg(text.toHtmlEscaped());
}

// Escaping keeps shell characters visible: "&&" in a command is written as "&amp;&amp;" and
// displayed as "&&" again.
QString step(int number, const QString& title, const QString& command) {
    return heading(number, title) + kCommand.arg(command.toHtmlEscaped());
}

// The three steps build on each other: the group is set first, then the SGID bit makes new entries
// inherit it, then 775 (rwxrwxr-x) lets owner and group write. Step 3 can follow step 2 because
// GNU chmod keeps a directory's SGID bit when given a three-digit mode.
QString sysadmin_page() {
    return kPage.arg(
        QStringLiteral("<p><b>Verhindere das Problem dauerhaft:</b> Richte den Zielordner einmal so ein, "
                       "dass neue Dateien automatisch die Gruppe des Webservers erben. Dann musst du "
                       "die Rechte nie wieder von Hand korrigieren.</p>") +
        step(1, QStringLiteral("1. Gruppe des Zielordners ändern:"),
             QStringLiteral("sudo chown -R deinUser:www-data /var/www/deinOrdner")) +
        step(2, QStringLiteral("2. SGID-Bit setzen (neue Dateien erben automatisch 'www-data'):"),
             QStringLiteral("sudo chmod -R g+s /var/www/deinOrdner")) +
        step(3, QStringLiteral("3. Ordner-Rechte anpassen (Besitzer & Gruppe dürfen schreiben):"),
             QStringLiteral("sudo chmod -R 775 /var/www/deinOrdner")) +
        QStringLiteral("<p style=\"margin-top: 12px;\"><b>Ergebnis:</b> Jede neue Datei, die du über das "
                       "Netzlaufwerk speicherst, gehört automatisch der Gruppe <b>www-data</b>, und der "
                       "Webserver kann sie sofort lesen.</p>"));
}

// The sample listing has to agree with the command in step 1: mode 755 on a directory shows as
// drwxr-xr-x. The closing warning concerns shell expansion, where an unset $deinUser turns into
// nothing and chown loses its owner argument.
QString manual_page() {
    // Each inner arg call binds to the literal directly before it, not to the joined text, so a %1
    // in another piece needs its own call. The outer arg wraps the finished page.
    return kPage.arg(
        QStringLiteral("<p>Wenn du die Rechte einer hochgeladenen Datei oder eines Ordners "
                       "<b>nachträglich sofort reparieren</b> willst, helfen diese Befehle. Statt "
                       "%1 von Hand auf einzelne Dateien anzuwenden, korrigierst du den ganzen "
                       "Ordner auf einmal.</p>")
            .arg(kCode.arg(QStringLiteral("chown"))) +
        step(1, QStringLiteral("1. Befehl zur Rechte-Korrektur ausführen:"),
             QStringLiteral("sudo chown -R deinUser:www-data /var/www/deinOrdner && sudo chmod -R 755 "
                            "/var/www/deinOrdner")) +
        step(2, QStringLiteral("2. Überprüfung (Besitzer & Rechte anzeigen):"),
             QStringLiteral("ls -la /var/www | grep deinOrdner")) +
        QStringLiteral("<p style=\"color: #aaaaaa; font-size: 12px; margin-top: 2px;\">Ergebnis-Beispiel: "
                       "<code style=\"color: #ffff00; font-family: Consolas;\">drwxr-xr-x 5 deinUser "
                       "www-data 4096 Jan 1 16:10 deinOrdner</code></p>") +
        QStringLiteral("<div style=\"background: #3d1a1a; color: #ffaaaa; border-left: 4px solid #ff4444; "
                       "padding: 8px 12px; margin-top: 14px; border-radius: 4px;\"><b>WICHTIGE "
                       "FEHLERQUELLE:</b> Setze kein Dollarzeichen vor feste Namen wie deinen "
                       "Benutzernamen; das Dollarzeichen gehört nur vor Variablen.<br><b>RICHTIG:</b> "
                       "<span style=\"color: #ffff00; font-family: Consolas; font-weight: bold;\">chown "
                       "deinUser</span>&nbsp;&nbsp;|&nbsp;&nbsp;<b>FALSCH:</b> <span style=\"color: "
                       "#ff6666; font-family: Consolas;\">chown $deinUser</span></div>"));
}

// The table line in step 3 holds the watched path, the event mask and the command. A chown raises
// an attribute event, which the mask does not list, so the command does not trigger itself.
QString watchdog_page() {
    return kPage.arg(
        QStringLiteral("<p>Ein <b>Watchdog</b> auf dem Linux-Server überwacht den Ordner und führt für "
                       "jede neue Datei automatisch einen %1-Befehl aus.</p>")
            .arg(kCode.arg(QStringLiteral("chown"))) +
        step(1, QStringLiteral("1. Incron (inotify-Watchdog) installieren:"),
             QStringLiteral("sudo apt-get install incron")) +
        step(2, QStringLiteral("2. Incrontab bearbeiten:"), QStringLiteral("sudo incrontab -e")) +
        step(3, QStringLiteral("3. Folgende Zeile einfügen:"),
             QStringLiteral("/var/www/deinOrdner IN_CREATE,IN_MODIFY /bin/chown -R deinUser:www-data "
                            "/var/www/deinOrdner")) +
        QStringLiteral("<p style=\"margin-top: 12px;\"><b>Ergebnis:</b> Sobald eine Datei hochgeladen oder "
                       "geändert wird, führt Linux den %1-Befehl von selbst aus.</p>")
            .arg(kCode.arg(QStringLiteral("chown"))));
}

} // namespace

void Main::show_linux_help() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Hilfe bei Rechte-Problemen auf dem Linux Server"));
    dialog.setMinimumSize(780, 580);
    // The layout installs itself on the dialog and stacks widgets in the order they are added:
    // intro, tabs, buttons.
    auto* layout = new QVBoxLayout(&dialog);

    auto* intro = new QLabel(
        QStringLiteral("Werden hochgeladene Dateien auf dem Linux-Server von anderen (z. B. dem Webserver) "
                       "nicht erkannt?\nDas liegt an fehlenden Linux-Berechtigungen. Hier sind drei "
                       "schnelle Lösungswege:"),
        &dialog);
    // Plain text keeps the "\n" as a line break; read as rich text, it would collapse into a
    // space.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("font-size: 13px; margin-bottom: 5px;"));
    layout->addWidget(intro);

    auto* tabs = new QTabWidget(&dialog);
    // List order is tab order. The titles carry their own numbers, so moving an entry means
    // renumbering them.
    const QList<std::pair<QString, QString>> pages = {
        {QStringLiteral("1. Sysadmin-Lösung (Empfohlen)"), sysadmin_page()},
        {QStringLiteral("2. Manuell Reparieren (chown)"), manual_page()},
        {QStringLiteral("3. Automatischer Watchdog"), watchdog_page()},
    };
    // Every page gets a separate browser, so each tab keeps its own scroll position. The widgets
    // hang below the tab widget in the parent chain and need no explicit delete.
    for (const auto& [title, html] : pages) {
        auto* page = new QWidget(tabs);
        auto* page_layout = new QVBoxLayout(page);
        auto* browser = new QTextBrowser(page);
        browser->setReadOnly(true);
        browser->setHtml(html);
        page_layout->addWidget(browser);
        tabs->addTab(page, title);
    }
    layout->addWidget(tabs);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    // OK is the only button, and without this connection pressing it would not close the dialog.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);

    // Blocks until the dialog is closed. The dialog lives on the stack, so returning destroys it
    // together with its child widgets.
    dialog.exec();
}
