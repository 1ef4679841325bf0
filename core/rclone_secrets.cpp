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

namespace {

// The forms in which rclone -vv logs the value of an option that holds a secret, the value
// being capture 1. rclone names such options after what they hold: sftp-pass, sftp_pass,
// key_file_pass, rc-pass, password2, client_secret, bearer_token. A quoted value is quoted the
// Go way (\" and \\ escaped).
const QList<QRegularExpression>& logged_secret_values() {
    static const QString name = QStringLiteral("[A-Za-z0-9_-]*(?:pass|secret|token)[A-Za-z0-9_-]*");
    // The rest of a quoted value after its opening quote, the closing quote included.
    static const QString quoted_rest = QStringLiteral("((?:[^\"\\\\]|\\\\.)*)\"");
    static const QString quoted = u'"' + quoted_rest;
    static const QList<QRegularExpression> forms = [] {
        QList<QRegularExpression> made;
        for (const QString& form : {
                 // Setting sftp_pass="…", Setting default for sftp-pass="…", RCLONE_RC_PASS="…"
                 QStringLiteral("\\b") + name + QStringLiteral("\\s*[=:]\\s*") + quoted,
                 // Setting --rc-pass "…"; "--sftp-pass" "…" in the list of parameters
                 QStringLiteral("--") + name + QStringLiteral("\"?\\s+") + quoted,
                 // "--sftp-pass=…" in the list of parameters
                 QStringLiteral("\"--") + name + u'=' + quoted_rest,
                 // --sftp-pass=… on a command line as it stands
                 QStringLiteral("--") + name + QStringLiteral("=([^\\s\"]*)"),
             })
            made.append(QRegularExpression(form, QRegularExpression::CaseInsensitiveOption));
        return made;
    }();
    return forms;
}

} // namespace

QList<std::pair<qsizetype, qsizetype>> rclone_secret_spans(const QString& text,
                                                           const QStringList& secrets) {
    QList<std::pair<qsizetype, qsizetype>> found;
    for (const QRegularExpression& form : logged_secret_values()) {
        for (auto it = form.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            found.append({m.capturedStart(1), m.capturedLength(1)});
        }
    }
    for (const QString& secret : secrets) {
        if (secret.isEmpty())
            continue;
        for (qsizetype at = text.indexOf(secret); at >= 0;
             at = text.indexOf(secret, at + secret.size()))
            found.append({at, secret.size()});
    }
    std::sort(found.begin(), found.end());
    // A secret inside another one, or inside a logged value, is masked with it as one.
    QList<std::pair<qsizetype, qsizetype>> spans;
    for (const auto& [start, length] : std::as_const(found)) {
        if (!spans.isEmpty() && start < spans.last().first + spans.last().second) {
            auto& last = spans.last();
            last.second = std::max(last.first + last.second, start + length) - last.first;
        } else {
            spans.append({start, length});
        }
    }
    return spans;
}

QString mask_rclone_output(const QString& text, const QStringList& secrets) {
    QString masked;
    qsizetype done = 0;
    for (const auto& [start, length] : rclone_secret_spans(text, secrets)) {
        masked.append(QStringView(text).mid(done, start - done)).append(QStringLiteral("***"));
        done = start + length;
    }
    return masked.append(QStringView(text).mid(done));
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
