#pragma once
// The modal editor of one target: SFTP or Dropbox, each on its own page. An accepted dialog
// leaves the editor record in `data`.

#include "targets/target_sections.h"
#include "window/target_list.h"

#include <QDialog>
#include <QString>
#include <optional>

class QButtonGroup;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QWidget;

class TargetDialog : public QDialog {
    Q_OBJECT
public:
    // `parent` is the main window, whose rclone path the dialog uses.
    explicit TargetDialog(QWidget* parent = nullptr,
                          const std::optional<TargetRecord>& preset = std::nullopt);

    EditorRecord data;

    QLineEdit* ed_name = nullptr;
    QComboBox* ed_letter = nullptr;
    QGroupBox* type_group = nullptr;
    QRadioButton* radio_sftp = nullptr;
    QRadioButton* radio_dropbox = nullptr;
    QButtonGroup* type_button_group = nullptr;
    QStackedWidget* stacked_widget = nullptr;
    QWidget* sftp_widget = nullptr;
    QWidget* dropbox_widget = nullptr;
    QLineEdit* ed_host = nullptr;
    QLineEdit* ed_port = nullptr;
    QLineEdit* ed_user = nullptr;
    QLineEdit* ed_path = nullptr;
    QWidget* key_row = nullptr;
    QLineEdit* ed_key = nullptr;
    QPushButton* btn_key = nullptr;
    QLineEdit* ed_pass = nullptr;
    QLineEdit* ed_remote_name = nullptr;
    QLineEdit* ed_dropbox_path = nullptr;
    QPushButton* btn_configure_remote = nullptr;
    QLabel* info_label = nullptr;
    QDialogButtonBox* btns = nullptr;

public Q_SLOTS:
    void accept() override;
    void pick_key();
    void _launch_rclone_config();

private:
    // `edited_name` is the preset's target, whose own mount may hold the preset letter.
    void _setup_drive_letter_choices(const QString& preset_letter = QString(),
                                     const QString& edited_name = QString());
    // The main window's rclone path, or "" when it has none.
    QString parent_rclone() const;
    // Validation and record; false after a refusal, which it has shown.
    bool build_record();
    void refuse(const QString& text);

    // The password as the preset brought it: an untouched field keeps exactly this.
    std::optional<QString> stored_pass_;
};
