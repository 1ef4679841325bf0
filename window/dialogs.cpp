#include "window/dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <climits>

namespace {

// These boxes carry data (rclone's output, file names, error texts): shown as plain text,
// so markup in it is never rendered.
void plain_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Asks for the room its text needs, about a hundred columns wide; the box bounds it.
class OutputView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const QRect text =
            metrics.boundingRect(QRect(0, 0, metrics.averageCharWidth() * 100, INT_MAX),
                                 Qt::TextWordWrap | Qt::TextWrapAnywhere, toPlainText());
        const int margins = 2 * (frameWidth() + qRound(document()->documentMargin())) +
                            style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        return text.size() + QSize(margins, margins);
    }
};

} // namespace

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    plain_box(QMessageBox::Critical, parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    plain_box(QMessageBox::Warning, parent, title, text);
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    plain_box(QMessageBox::Information, parent, title, text);
}

void QtDialogs::long_information(QWidget* parent, const QString& title, const QString& text) {
    QDialog box(parent);
    box.setWindowTitle(title);
    const QStyle* style = box.style();
    const int icon_size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    auto* icon = new QLabel(&box);
    icon->setPixmap(style->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, &box)
                        .pixmap(icon_size, icon_size));
    auto* view = new OutputView(&box);
    view->setReadOnly(true);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setPlainText(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    auto* layout = new QGridLayout(&box);
    layout->addWidget(icon, 0, 0, Qt::AlignTop);
    layout->addWidget(view, 0, 1);
    layout->addWidget(buttons, 1, 0, 1, 2);
    // Grown to its text the box could pass the screen's edge and hide its button: it keeps
    // to three quarters of the screen, room for the window frame, and the text scrolls.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen)
        box.resize(box.sizeHint().boundedTo(screen->availableGeometry().size() * 3 / 4));
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    ok->setFocus();
    box.exec();
}

QMessageBox::StandardButton QtDialogs::question(QWidget* parent, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button,
                                                Qt::TextFormat format) {
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
    box.setDefaultButton(default_button);
    box.setTextFormat(format);
    // As the toolkit's own QMessageBox::question answers.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    // With the default Yes and No buttons Escape gives No, because Qt takes the one button in the
    // No role as the way out.
    return box.standardButton(box.clickedButton());
}

int QtDialogs::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                      const QString& text, const QStringList& buttons, Qt::TextFormat format) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(format);
    // Keeps the buttons in the caller's order, since Qt may arrange them differently on screen;
    // the result is an index into this list.
    QList<QAbstractButton*> made;
    // The last button is the way out: Escape and the close button press it.
    for (qsizetype i = 0; i < buttons.size(); ++i)
        made.append(box.addButton(buttons.at(i), i + 1 == buttons.size() && buttons.size() > 1
                                                     ? QMessageBox::RejectRole
                                                     : QMessageBox::ActionRole));
    box.exec();
    // With three buttons Escape gives 2. A single button keeps the action role, but Qt lets Escape
    // press a lone button, which gives 0. A clicked button that is not in the list, or none, gives
    // -1.
    return static_cast<int>(made.indexOf(box.clickedButton()));
}

std::optional<QString> QtDialogs::text_prompt(QWidget* parent, const QString& title,
                                              const QString& label, QLineEdit::EchoMode echo,
                                              const QString& initial) {
    QInputDialog prompt(parent);
    prompt.setWindowTitle(title);
    prompt.setLabelText(label);
    prompt.setTextEchoMode(echo);
    prompt.setTextValue(initial);
    // The label names a user and a host from config.ini: shown as written, never as markup.
    if (auto* shown = prompt.findChild<QLabel*>())
        shown->setTextFormat(Qt::PlainText);
    if (prompt.exec() != QDialog::Accepted)
        return std::nullopt;
    return prompt.textValue();
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& dir,
                             const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& dir,
                             const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, dir, filter);
}

bool QtDialogs::can_show() const {
    // The cast also gives null when no application object exists yet. A start that fails for want
    // of a display is reported at that point, and so goes to standard error alone.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    // These platforms draw into memory only: a modal box there could never be answered.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

namespace {
// Null means the toolkit's dialogs. Whoever installs a replacement must keep it alive until
// set_dialogs is called again.
Dialogs* installed = nullptr;
}

Dialogs& dialogs() {
    // Created on the first call and kept until the program ends. A reference a caller holds on to
    // does not follow a later set_dialogs.
    static QtDialogs real;
    return installed ? *installed : real;
}

void set_dialogs(Dialogs* replacement) {
    installed = replacement;
}
