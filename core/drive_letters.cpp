#include "core/drive_letters.h"

#include "platform/platform.h"

namespace {

const QString offered_letters = QStringLiteral("ZYXWVUTSRQPONMLKJIHGFED");

QString drive(QChar letter) {
    return QString(letter) + QLatin1Char(':');
}

} // namespace

QString without_trailing_separators(QString value) {
    while (value.endsWith(QLatin1Char('\\')) || value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}

QString normalize_drive_letter(const QString& letter) {
    const QString value = without_trailing_separators(letter.trimmed().toUpper());
    if (value == QStringLiteral("AUTO"))
        return value;
    if (value.size() == 1 && value[0].isLetter())
        return value + QLatin1Char(':');
    return value;
}

bool is_mounted(const QString& letter) {
    return is_mounted(letter, platform::layer().drive_snapshot());
}

bool is_mounted(const QString& letter, const platform::DriveSnapshot& drives) {
    return drives.root_exists(without_trailing_separators(letter).toUpper());
}

QSet<QString> used_drive_letters() {
    const platform::DriveSnapshot sys = platform::layer().drive_snapshot();
    QSet<QString> used;
    if (const auto mask = sys.logical_drives()) {
        // Bit 0 stands for A:, so a mask with bit 3 set yields "D:".
        for (int bit = 0; bit < 26; ++bit)
            if (*mask & (quint32(1) << bit))
                used.insert(drive(QChar(u'A' + bit)));
        return used;
    }
    // The mask could not be had: probe every drive's root instead.
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        if (sys.root_exists(drive(QChar(c))))
            used.insert(drive(QChar(c)));
    return used;
}

QStringList available_drive_letters(const QString& own) {
    const QSet<QString> used = used_drive_letters();
    QStringList free;
    for (const QChar c : offered_letters)
        if (!used.contains(drive(c)) || drive(c) == own)
            free << drive(c);
    return free;
}

QString next_available_drive_letter(const QSet<QString>& reserved) {
    // The list runs from Z: downwards: with Z: in use and Y: reserved, the result is "X:".
    for (const QString& letter : available_drive_letters())
        if (!reserved.contains(letter))
            return letter;
    return QString();
}
