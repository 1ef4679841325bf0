#include "support/scripted_dialogs.h"

ScriptedDialogs::ScriptedDialogs() {
    set_dialogs(this);
}

// Does not bring back a ScriptedDialogs that was installed before this one, so keep one alive at a
// time.
ScriptedDialogs::~ScriptedDialogs() {
    set_dialogs(nullptr);
}

namespace {
// Fills what all kinds share; fields the caller leaves alone keep the defaults of DialogCall.
DialogCall make_call(DialogKind kind, QWidget* parent, const QString& title, const QString& text) {
    DialogCall call;
    call.kind = kind;
    call.parent = parent;
    call.title = title;
    call.text = text;
    return call;
}
} // namespace

// The call is in `calls` before the hook runs. The hook gets the caller's own object, not the list
// element, so it may clear or extend `calls`.
void ScriptedDialogs::record(const DialogCall& call) {
    calls.append(call);
    if (on_call)
        on_call(call);
}

// Returns copies in the order of the calls; later dialogs do not show up in a list already taken.
QList<DialogCall> ScriptedDialogs::of_kind(DialogKind kind) const {
    QList<DialogCall> out;
    for (const DialogCall& call : calls)
        if (call.kind == kind)
            out.append(call);
    return out;
}

// The three message boxes return nothing and use no queue, so Ok is recorded as their only button.
void ScriptedDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    DialogCall call = make_call(DialogKind::critical, parent, title, text);
    call.buttons = QMessageBox::Ok;
    record(call);
}

void ScriptedDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    DialogCall call = make_call(DialogKind::warning, parent, title, text);
    call.buttons = QMessageBox::Ok;
    record(call);
}

void ScriptedDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    DialogCall call = make_call(DialogKind::information, parent, title, text);
    call.buttons = QMessageBox::Ok;
    record(call);
}

void ScriptedDialogs::long_information(QWidget* parent, const QString& title, const QString& text) {
    DialogCall call = make_call(DialogKind::long_information, parent, title, text);
    call.buttons = QMessageBox::Ok;
    record(call);
}

QMessageBox::StandardButton ScriptedDialogs::question(QWidget* parent, const QString& title,
                                                      const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton default_button,
                                                      Qt::TextFormat format) {
    DialogCall call = make_call(DialogKind::question, parent, title, text);
    call.buttons = buttons;
    call.format = format;
    call.default_button = default_button;
    record(call);
    // With Yes and No queued, the first question gets Yes, the second No and a third its default
    // button. The answer is not checked against `buttons`, so a test can return one that was not
    // offered.
    if (!question_answers.isEmpty())
        return question_answers.takeFirst();
    return default_button;
}

int ScriptedDialogs::choose(QWidget* parent, QMessageBox::Icon, const QString& title,
                            const QString& text, const QStringList& buttons, Qt::TextFormat format) {
    // The icon is not recorded, so a test cannot check it. The queued number is not compared with
    // the length of `buttons`.
    DialogCall call = make_call(DialogKind::choose, parent, title, text);
    call.button_texts = buttons;
    call.format = format;
    record(call);
    return choose_answers.isEmpty() ? -1 : choose_answers.takeFirst();
}

std::optional<QString> ScriptedDialogs::text_prompt(QWidget* parent, const QString& title,
                                                    const QString& label, QLineEdit::EchoMode echo,
                                                    const QString&) {
    // The label is stored as the call's text, and the initial value is not recorded. A queued
    // std::nullopt cancels just this prompt and leaves later answers in place, while a queued
    // empty string counts as text entered.
    DialogCall call = make_call(DialogKind::text_prompt, parent, title, label);
    call.echo = echo;
    record(call);
    return prompt_answers.isEmpty() ? std::nullopt : prompt_answers.takeFirst();
}

// Open and save dialogs draw on the same queue, so file answers must be queued in the order the
// dialogs appear, whatever their kind. Queue an empty string to cancel one of them and still
// answer the next.
QString ScriptedDialogs::file_dialog(DialogKind kind, QWidget* parent, const QString& title,
                                     const QString& dir, const QString& filter) {
    DialogCall call = make_call(kind, parent, title, QString());
    call.dir = dir;
    call.filter = filter;
    record(call);
    return file_answers.isEmpty() ? QString() : file_answers.takeFirst();
}

QString ScriptedDialogs::open_file(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) {
    return file_dialog(DialogKind::open_file, parent, title, dir, filter);
}

QString ScriptedDialogs::save_file(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) {
    return file_dialog(DialogKind::save_file, parent, title, dir, filter);
}
