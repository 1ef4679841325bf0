#pragma once
#include <QDialog>

// The program's name and version, a rights line with the current year, a description and
// the notice on rclone.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};
