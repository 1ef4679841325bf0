#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

QString normalize_drive_letter(const QString& letter);
bool is_mounted(const QString& letter);
QSet<QString> used_drive_letters();
QStringList available_drive_letters();
QString next_available_drive_letter(const QSet<QString>& reserved = {});
