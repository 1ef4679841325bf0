#pragma once
#include <QPushButton>
#include <QString>

// The button in a mounted row that opens the drive; it remembers what it was made for, so a
// status pass can tell whether it still fits its row.
class OpenDriveButton : public QPushButton {
    Q_OBJECT
public:
    OpenDriveButton(const QString& for_target, const QString& for_letter, QWidget* parent = nullptr)
        : QPushButton(parent), target_name(for_target), letter(for_letter) {}

    const QString target_name;
    const QString letter;
};
