#pragma once
// Drive letters are "X:" (one upper-case letter and a colon) or "AUTO", which picks a free
// letter at mount time. None of these functions fails; each asks the system afresh.

#include <QSet>
#include <QString>
#include <QStringList>

// The text without its trailing slashes and backslashes ("X:\" and "X:/" give "X:").
QString without_trailing_separators(QString value);
// Cleans a stored or typed letter: trimmed, upper case, trailing slashes and backslashes
// removed. "AUTO" stays "AUTO", a single letter gets its colon ("x" and "x:\" give "X:"),
// anything else is returned so cleaned ("1", "", "C:\DATA").
QString normalize_drive_letter(const QString& letter);
namespace platform {
class DriveSnapshot;
}

// True when the drive's root exists; "X:", "x:" and "x:\" all test drive X.
bool is_mounted(const QString& letter);
// The same test against one reading of the drive table, for a caller that asks about many.
bool is_mounted(const QString& letter, const platform::DriveSnapshot& drives);
// Every drive the system reports, as "X:". When the drive mask cannot be read, each root
// from A: to Z: is probed instead.
QSet<QString> used_drive_letters();
// The offered letters Z: down to D: that are not in use, in that order; A:, B: and C: never.
// `own` is offered although in use: the letter the caller's own mount holds.
QStringList available_drive_letters(const QString& own = {});
// The first of available_drive_letters() not in `reserved`, or "" when none is left. The
// match is exact, so only "X:" entries reserve ("y:" reserves nothing).
QString next_available_drive_letter(const QSet<QString>& reserved = {});
