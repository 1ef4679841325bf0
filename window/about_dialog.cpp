/*
 * Builds the modal about box and holds the two window operations behind the Help menu's about and
 * updates entries. AboutDialog fills itself entirely in its constructor, from translated texts and
 * the program values. show_about runs one such dialog until it is closed, while open_store_updates
 * hands over to the platform layer and turns an exception into an error box.
 */
#include "window/about_dialog.h"

#include "core/errors.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "platform/platform.h"
#include "window/dialogs.h"
#include "window/main_window.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    const Translator& tr = translator();
    setWindowTitle(tr.get(QStringLiteral("about_dialog_title"), std::nullopt, {{QStringLiteral("title"), APP_TITLE}}));
    setMinimumWidth(400);

    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(APP_TITLE + QStringLiteral(" v") + APP_VERSION, this);
    title->setObjectName(QStringLiteral("about_title"));
    title->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
    layout->addWidget(title, 0, Qt::AlignCenter);

    // The translated texts are templates of our own and may carry links, so they go in as HTML.
    const QString year = QString::number(QDate::currentDate().year());
    auto* info = new QLabel(this);
    info->setObjectName(QStringLiteral("about_info"));
    info->setWordWrap(true);
    info->setTextFormat(Qt::RichText);
    // Without this a click on a link would only emit a signal and open nothing.
    info->setOpenExternalLinks(true);
    info->setText(QStringLiteral("<p>") +
                  tr.get(QStringLiteral("copyright_text"), std::nullopt, {{QStringLiteral("year"), year}}) +
                  QStringLiteral("</p><p>") + tr.get(QStringLiteral("app_description")) +
                  QStringLiteral("</p><hr><p>") + tr.get(QStringLiteral("third_party_rclone_notice")) +
                  QStringLiteral("</p>"));
    layout->addWidget(info);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // The button box closes nothing by itself; this connection is what ends exec.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

void Main::show_about() {
    // Built anew for each call, so a changed language or year shows the next time it opens.
    AboutDialog dialog(this);
    dialog.exec();
}

void Main::open_store_updates() {
    try {
        platform::layer().open_store_updates_page();
    } catch (const std::exception& error) {
        dialogs().critical(this, translator().get(QStringLiteral("generic_error_title")),
                           QStringLiteral("Could not open Store:\n") + error_message(error));
    }
}
