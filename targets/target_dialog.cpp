#include "targets/target_dialog.h"

#include "core/drive_letters.h"
#include "core/errors.h"
#include "core/password_obscure.h"
#include "core/program_values.h"
#include "core/rclone_locate.h"
#include "core/translator.h"
#include "platform/platform.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/slot_guard.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QString tr_key(const QString& key) { return translator().get(key); }

// What int() accepts of a trimmed text: a sign, decimal digits, single underscores between.
bool is_integer_text(const QString& text) {
    // Matches "22", "+22" and "2_200", but not "", "22_" or "2__2". The pattern allows no spaces,
    // so the caller trims first.
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9](?:_?[0-9])*$"));
    return re.match(text).hasMatch();
}

QFormLayout* page_form(QWidget* page) {
    auto* form = new QFormLayout(page);
    form->setContentsMargins(0, 10, 0, 0);
    return form;
}

} // namespace

TargetDialog::TargetDialog(QWidget* parent, const std::optional<TargetRecord>& preset)
    : QDialog(parent) {
    setWindowTitle(tr_key(QStringLiteral("target_dialog_title")));
    setModal(true);
    setMinimumWidth(500);

    ed_name = new QLineEdit(this);
    ed_letter = new QComboBox(this);
    ed_letter->setEditable(false);
    _setup_drive_letter_choices(preset ? preset->letter : QString(),
                                preset ? preset->name : QString());

    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout();
    top->addRow(tr_key(QStringLiteral("label_name")), ed_name);
    top->addRow(tr_key(QStringLiteral("label_drive_letter")), ed_letter);
    layout->addLayout(top);

    type_group = new QGroupBox(
        translator().get(QStringLiteral("label_connection_type"), QStringLiteral("Verbindungstyp")), this);
    auto* type_row = new QHBoxLayout(type_group);
    radio_sftp = new QRadioButton(QStringLiteral("SFTP"), type_group);
    radio_dropbox = new QRadioButton(QStringLiteral("Dropbox"), type_group);
    type_row->addWidget(radio_sftp);
    type_row->addWidget(radio_dropbox);
    type_button_group = new QButtonGroup(this);
    type_button_group->addButton(radio_sftp, 0);
    type_button_group->addButton(radio_dropbox, 1);
    layout->addWidget(type_group);

    stacked_widget = new QStackedWidget(this);
    sftp_widget = new QWidget(stacked_widget);
    QFormLayout* sftp_form = page_form(sftp_widget);
    ed_host = new QLineEdit(sftp_widget);
    ed_port = new QLineEdit(QStringLiteral("22"), sftp_widget);
    ed_user = new QLineEdit(QStringLiteral("root"), sftp_widget);
    ed_path = new QLineEdit(QStringLiteral("/"), sftp_widget);
    key_row = new QWidget(sftp_widget);
    auto* key_layout = new QHBoxLayout(key_row);
    key_layout->setContentsMargins(0, 0, 0, 0);
    ed_key = new QLineEdit(key_row);
    btn_key = new QPushButton(QString(QChar(0x2026)), key_row);
    key_layout->addWidget(ed_key);
    key_layout->addWidget(btn_key);
    ed_pass = new QLineEdit(sftp_widget);
    ed_pass->setEchoMode(QLineEdit::Password);
    sftp_form->addRow(tr_key(QStringLiteral("label_host")), ed_host);
    sftp_form->addRow(tr_key(QStringLiteral("label_port")), ed_port);
    sftp_form->addRow(tr_key(QStringLiteral("label_user")), ed_user);
    sftp_form->addRow(tr_key(QStringLiteral("label_path")), ed_path);
    sftp_form->addRow(tr_key(QStringLiteral("label_key_file")), key_row);
    sftp_form->addRow(tr_key(QStringLiteral("label_password")), ed_pass);

    dropbox_widget = new QWidget(stacked_widget);
    QFormLayout* dropbox_form = page_form(dropbox_widget);
    ed_remote_name = new QLineEdit(dropbox_widget);
    ed_remote_name->setPlaceholderText(tr_key(QStringLiteral("placeholder_dropbox_remote")));
    ed_dropbox_path = new QLineEdit(QStringLiteral("/"), dropbox_widget);
    ed_dropbox_path->setPlaceholderText(tr_key(QStringLiteral("placeholder_dropbox_path")));
    btn_configure_remote = new QPushButton(tr_key(QStringLiteral("button_configure_remote")), dropbox_widget);
    info_label = new QLabel(tr_key(QStringLiteral("info_dropbox_config")), dropbox_widget);
    info_label->setWordWrap(true);
    info_label->setStyleSheet(QStringLiteral("font-size: 8pt; color: #a0a0a0; margin-top: 5px;"));
    dropbox_form->addRow(tr_key(QStringLiteral("label_remote_name")), ed_remote_name);
    dropbox_form->addRow(tr_key(QStringLiteral("label_path")), ed_dropbox_path);
    dropbox_form->addRow(btn_configure_remote);
    dropbox_form->addRow(info_label);

    stacked_widget->addWidget(sftp_widget);
    stacked_widget->addWidget(dropbox_widget);
    layout->addWidget(stacked_widget);

    btns = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(btns);

    connect(type_button_group, &QButtonGroup::idClicked, stacked_widget, &QStackedWidget::setCurrentIndex);
    connect(btn_key, &QPushButton::clicked, this, &TargetDialog::pick_key);
    connect(btn_configure_remote, &QPushButton::clicked, this, &TargetDialog::_launch_rclone_config);
    connect(btns, &QDialogButtonBox::accepted, this, &TargetDialog::accept);
    connect(btns, &QDialogButtonBox::rejected, this, &TargetDialog::reject);

    // A check mark set from code emits no idClicked: the page is set beside it.
    if (!preset) {
        radio_sftp->setChecked(true);
        stacked_widget->setCurrentIndex(0);
        return;
    }
    ed_name->setText(preset->name);
    if (preset->type.compare(dropbox_type, Qt::CaseInsensitive) == 0) {
        radio_dropbox->setChecked(true);
        stacked_widget->setCurrentIndex(1);
        ed_remote_name->setText(preset->remote_name);
        ed_dropbox_path->setText(preset->path);
    } else {
        radio_sftp->setChecked(true);
        stacked_widget->setCurrentIndex(0);
        ed_host->setText(preset->host);
        ed_port->setText(preset->port);
        ed_user->setText(preset->user);
        ed_path->setText(preset->path);
        ed_key->setText(preset->key_file);
        ed_pass->setText(preset->pass);
        stored_pass_ = preset->pass;
    }
}

void TargetDialog::_setup_drive_letter_choices(const QString& preset_letter,
                                               const QString& edited_name) {
    const QString wanted = normalize_drive_letter(preset_letter);
    ed_letter->addItem(QStringLiteral("Auto"), QStringLiteral("AUTO"));
    QStringList free_letters = available_drive_letters();
    // In use by the edited target itself: without it, any edit of a mounted target would
    // turn its fixed letter into "AUTO".
    auto* main = qobject_cast<Main*>(parentWidget());
    if (main && !wanted.isEmpty() && wanted != u"AUTO" && !free_letters.contains(wanted) &&
        main->holds_letter(edited_name, wanted))
        free_letters = available_drive_letters(wanted);
    for (const QString& letter : free_letters)
        ed_letter->addItem(letter, letter);
    int index = 0;
    if (!wanted.isEmpty() && wanted != u"AUTO" && free_letters.contains(wanted))
        index = ed_letter->findData(wanted);
    ed_letter->setCurrentIndex(index < 0 ? 0 : index);
}

// The cast yields null for a missing parent as well as for one that is not Main, so both cases end
// in the empty string.
QString TargetDialog::parent_rclone() const {
    const auto* main = qobject_cast<const Main*>(parentWidget());
    return main ? main->rclone : QString();
}

void TargetDialog::pick_key() {
    guarded([&] {
        // The file dialog starts in ~/.ssh when that folder exists, else in the home folder. An
        // empty result leaves the key field as it was.
        const QDir ssh(QDir::home().filePath(QStringLiteral(".ssh")));
        const QString start = ssh.exists() ? ssh.path() : QDir::homePath();
        const QString chosen = dialogs().open_file(this, tr_key(QStringLiteral("select_key_dialog_title")),
                                                        start, platform::layer().all_files_filter());
        if (!chosen.isEmpty())
            ed_key->setText(chosen);
    });
}

// Opens rclone's own interactive setup in a terminal. Nothing comes back from it: the name of a
// remote created there has to be typed into the remote name field.
void TargetDialog::_launch_rclone_config() {
    guarded([&] {
        const QString rclone = parent_rclone();
        if (rclone.isEmpty()) {
            refuse(tr_key(QStringLiteral("rclone_not_found_error")));
            return;
        }
        QString error;
        if (!platform::layer().start_in_terminal(rclone, {QStringLiteral("config")}, &error))
            refuse(QStringLiteral("Could not start 'rclone config':\n") + error);
    });
}

// Only shows the message; the caller must return by itself to stop the operation.
void TargetDialog::refuse(const QString& text) {
    dialogs().critical(this, tr_key(QStringLiteral("generic_error_title")), text);
}

void TargetDialog::accept() {
    guarded([&] {
        // After a refusal the base class is not called, so the dialog stays open with everything
        // the user typed. The qualified name is needed, as a plain accept() would call this
        // override again.
        if (build_record())
            QDialog::accept();
    });
}

// Checks run from the basic fields to those of the chosen type, and the password comes last
// because obscuring it needs rclone. Each failed check shows its own message and returns at once,
// so the user sees one problem at a time.
bool TargetDialog::build_record() {
    const QString name = ed_name->text().trimmed();
    // The item's data is read, not its label: the entry shown as "Auto" is recorded as "AUTO".
    const QString letter = ed_letter->currentData().toString();
    if (name.isEmpty() || (letter != u"AUTO" && !letter.endsWith(u':'))) {
        refuse(translator().get(QStringLiteral("target_dialog_validation_error_basic"),
                                tr_key(QStringLiteral("target_dialog_validation_error"))));
        return false;
    }
    // Assigned rather than appended, so what a refused attempt left behind is dropped and a second
    // OK cannot record a key twice.
    data = {{target_key::name, name}, {target_key::letter, letter}};

    if (radio_sftp->isChecked()) {
        data.append({target_key::type, sftp_type});
        const QString host = ed_host->text().trimmed();
        const QString user = ed_user->text().trimmed();
        if (host.isEmpty() || user.isEmpty()) {
            refuse(tr_key(QStringLiteral("target_dialog_validation_error_sftp")));
            return false;
        }
        const QString port = ed_port->text().trimmed();
        // An empty port is refused here too, since the pattern wants at least one digit. The text
        // is recorded as typed, so "+22" stays "+22".
        if (!is_integer_text(port)) {
            refuse(tr_key(QStringLiteral("target_dialog_port_error")));
            return false;
        }
        // A stored password comes obscured: left untouched it is kept exactly as stored.
        // Anything typed is plain text and always obscured, whatever it looks like.
        QString pass;
        // Compared untrimmed, so that only an exact match counts as untouched. Obscuring a stored
        // value again would make rclone reveal the obscured text instead of the password.
        if (stored_pass_ && ed_pass->text() == *stored_pass_) {
            pass = *stored_pass_;
        } else {
            // A cleared or blank field becomes the empty string, which skips the obscuring, so a
            // target that uses only a key file can be recorded without rclone at hand.
            pass = ed_pass->text().trimmed();
            if (!pass.isEmpty()) {
                // A local copy: a path found by the fallback serves this one call and does not
                // change the main window's setting.
                QString rclone = parent_rclone();
                if (rclone.isEmpty())
                    rclone = which_rclone(QStringLiteral("rclone.exe"));
                if (rclone.isEmpty()) {
                    refuse(tr_key(QStringLiteral("rclone_not_found_error")));
                    return false;
                }
                try {
                    // The result replaces the plain text in `pass`, and `data` receives the
                    // password only further down, so a failure here never puts the typed password
                    // into the record.
                    pass = obscure_password(rclone, pass);
                } catch (const std::exception& e) {
                    refuse(translator().get(
                        QStringLiteral("obscure_password_error_text"), std::nullopt,
                        TextValues{{QStringLiteral("error"), error_message(e)}}));
                    return false;
                }
            }
        }
        // Reached only when every SFTP check has passed. Path and key file are not checked and may
        // be recorded empty.
        data.append({target_key::host, host});
        data.append({target_key::port, port});
        data.append({target_key::user, user});
        data.append({target_key::path, ed_path->text().trimmed()});
        data.append({target_key::key_file, ed_key->text().trimmed()});
        data.append({target_key::pass, pass});
        return true;
    }

    data.append({target_key::type, dropbox_type});
    const QString remote = ed_remote_name->text().trimmed();
    if (remote.isEmpty()) {
        refuse(tr_key(QStringLiteral("target_dialog_validation_error_dropbox")));
        return false;
    }
    data.append({target_key::remote_name, remote});
    data.append({target_key::path, ed_dropbox_path->text().trimmed()});
    // The keys that only SFTP uses are listed with no value at all, unlike the empty text an SFTP
    // record holds for a blank key file or password.
    for (const QString& key : {target_key::host, target_key::port, target_key::user,
                               target_key::key_file, target_key::pass})
        data.append({key, std::nullopt});
    return true;
}
