#pragma once
// Every modal box, prompt and file dialog of the program goes through dialogs(), so that a
// test can answer them instead of a person (a modal loop would hang a headless test).

#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // An information box for a text that may be long (a tool's output): the box fits the
    // screen and the text scrolls inside it.
    virtual void long_information(QWidget* parent, const QString& title, const QString& text) = 0;
    // The button pressed; NoButton as default_button leaves the choice to the toolkit. A text
    // that carries data (a target name) is shown as PlainText.
    virtual QMessageBox::StandardButton
    question(QWidget* parent, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
             QMessageBox::StandardButton default_button = QMessageBox::NoButton,
             Qt::TextFormat format = Qt::AutoText) = 0;
    // A box with buttons of its own texts: the index of the one pressed, -1 when the box was
    // left another way. With several buttons the last one is the way out (Escape, close).
    virtual int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text, const QStringList& buttons,
                       Qt::TextFormat format = Qt::AutoText) = 0;
    // One line of text; nothing when cancelled (OK with an empty line gives the empty text).
    // The label is plain text: it may name values from config.ini.
    virtual std::optional<QString> text_prompt(QWidget* parent, const QString& title,
                                               const QString& label,
                                               QLineEdit::EchoMode echo = QLineEdit::Normal,
                                               const QString& initial = QString()) = 0;
    // The chosen path; empty when cancelled.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter) = 0;
    virtual QString save_file(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter) = 0;

    // Whether a box can be put in front of a person at all (a display is there).
    virtual bool can_show() const = 0;
};

// The toolkit's own boxes and dialogs.
class QtDialogs : public Dialogs {
public:
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void long_information(QWidget* parent, const QString& title, const QString& text) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button,
                                         Qt::TextFormat format) override;
    int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
               const QStringList& buttons, Qt::TextFormat format) override;
    std::optional<QString> text_prompt(QWidget* parent, const QString& title, const QString& label,
                                       QLineEdit::EchoMode echo, const QString& initial) override;
    QString open_file(QWidget* parent, const QString& title, const QString& dir,
                      const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& dir,
                      const QString& filter) override;
    bool can_show() const override;
};

// The dialogs in force: the toolkit's unless a test installed others.
Dialogs& dialogs();
// Installs `replacement` (not owned); nullptr restores the toolkit's.
void set_dialogs(Dialogs* replacement);
