#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

QString normalize_drive_letter(const QString& letter);
namespace platform {
class DriveSnapshot;
}

bool is_mounted(const QString& letter);
// The same test against one reading of the drive table, for a caller that asks about many.
bool is_mounted(const QString& letter, const platform::DriveSnapshot& drives);
QSet<QString> used_drive_letters();
QStringList available_drive_letters();
QString next_available_drive_letter(const QSet<QString>& reserved = {});
