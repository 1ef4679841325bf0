/*
 * Turns a stored or typed SFTP password into the form rclone takes and strips passwords from text
 * before it is shown. Whether a stored value is obscured or plain is decided on each call by
 * trying to reveal it, so sending and masking agree on its plain text. Text must be masked before
 * cut_text shortens it, because a secret cut in half no longer matches.
 */
#include "core/rclone_secrets.h"

#include "core/password_obscure.h"
#include "core/password_reveal.h"

#include <QRegularExpression>

#include <algorithm>

QString sftp_pass_for_rclone(const QString& rclone_path, const QString& pass, bool typed) {
    const QString value = pass.trimmed();
    if (value.isEmpty())
        return {};
    // A typed password skips the reveal test: one that happens to look obscured would otherwise go
    // out unchanged.
    if (!typed && reveal_obscured_password(value))
        return value;
    return obscure_password(rclone_path, value);
}

QString plain_stored_password(const QString& stored) {
    const QString value = stored.trimmed();
    if (value.isEmpty())
        return {};
    return reveal_obscured_password(value).value_or(value);
}

QStringList password_forms(const QString& pass, bool typed) {
    if (typed)
        return {pass};
    return {pass, plain_stored_password(pass)};
}

QString mask_rclone_output(QString text, const QStringList& secrets) {
    // rclone -vv logs option values as name="value" with Go's quoting (\" and \\ escaped).
    static const QRegularExpression pass_option(
        QStringLiteral("(\\b[A-Za-z0-9_-]*pass[A-Za-z0-9_-]*\\s*[=:]\\s*)\"(?:[^\"\\\\]|\\\\.)*\""),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(pass_option, QStringLiteral("\\1\"***\""));
    QStringList longest_first;
    for (const QString& secret : secrets) {
        // Replacing an empty text would put "***" around every character.
        if (!secret.isEmpty())
            longest_first << secret;
    }
    // A secret inside another one must not leave the rest of the longer one behind.
    std::sort(longest_first.begin(), longest_first.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : longest_first)
        text.replace(secret, QStringLiteral("***"));
    return text;
}

QString cut_text(const QString& text, qsizetype max_chars) {
    if (max_chars <= 0)
        return {};
    if (text.size() <= max_chars)
        return text;
    qsizetype end = max_chars;
    // With max_chars 3, a pair at indexes 2 and 3 lowers `end` to 2. Reading at(end) is in range
    // because the text is longer than max_chars.
    if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}
