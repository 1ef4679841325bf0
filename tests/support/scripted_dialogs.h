#pragma once
// Stands in for the toolkit's dialogs while it lives: records every call and answers from
// queues filled by the test. An empty queue answers like a person who cancels.

#include "window/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

enum class DialogKind {
    critical,
    warning,
    information,
    long_information,
    question,
    choose,
    text_prompt,
    open_file,
    save_file
};

struct DialogCall {
    DialogKind kind = DialogKind::critical;
    QWidget* parent = nullptr;
    QString title;
    QString text; // the box's text or the prompt's label
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QStringList button_texts;
    Qt::TextFormat format = Qt::AutoText; // of a question or choice
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString dir;
    QString filter;
};

class ScriptedDialogs : public Dialogs {
public:
    ScriptedDialogs();           // installs itself
    ~ScriptedDialogs() override; // restores the toolkit's dialogs
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    QList<DialogCall> calls;
    QList<QMessageBox::StandardButton> question_answers; // empty: the default button, else NoButton
    QList<int> choose_answers;                           // empty: -1
    QList<std::optional<QString>> prompt_answers;        // empty: cancelled
    QList<QString> file_answers;                         // empty: cancelled
    // Runs while a box is "open", e.g. to look at the window behind it.
    std::function<void(const DialogCall&)> on_call;

    QList<DialogCall> of_kind(DialogKind kind) const;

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
    bool can_show() const override { return true; }

private:
    void record(const DialogCall& call);
    QString file_dialog(DialogKind kind, QWidget* parent, const QString& title, const QString& dir,
                        const QString& filter);
};
