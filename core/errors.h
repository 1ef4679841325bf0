#pragma once
#include <QString>
#include <stdexcept>

// An error raised below the window: an English message plus the kind of error, which the
// start-error box shows as "kind: message".
class AppError : public std::runtime_error {
public:
    AppError(QString kind, const QString& message)
        : std::runtime_error(message.toStdString()), kind_(std::move(kind)), message_(message) {}
    const QString& kind() const { return kind_; }
    const QString& message() const { return message_; }

private:
    QString kind_;
    QString message_;
};

// The message an error box shows: an AppError's own message, else what().
inline QString error_message(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

// "kind: message", or the kind alone when the message is empty.
inline QString describe_error(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e))
        return app->message().isEmpty() ? app->kind() : app->kind() + QStringLiteral(": ") + app->message();
    const QString what = QString::fromUtf8(e.what());
    return what.isEmpty() ? QStringLiteral("Error") : QStringLiteral("Error: ") + what;
}
