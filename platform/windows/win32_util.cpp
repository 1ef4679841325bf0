/*
 * Turns Qt strings into what CreateProcessW expects, a quoted command line and an environment
 * block, and turns system error codes into text. Both line builders quote arguments through
 * quote_argument, but command_line wraps the program's path in quotes by itself.
 */
#include "platform/windows/win32_util.h"

#include <QDir>
#include <QMap>

#include <cwchar>

namespace platform::win32 {

std::wstring quote_argument(const QString& argument) {
    const std::wstring arg = argument.toStdWString();
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // One backslash before a quote becomes three: two for itself and one that escapes the
            // quote.
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(L'"');
        } else {
            out.append(backslashes, L'\\');
            out.push_back(arg[i]);
        }
    }
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const QString& program, const QStringList& args) {
    std::wstring line = L"\"" + QDir::toNativeSeparators(program).toStdWString() + L"\"";
    for (const QString& arg : args) {
        line.push_back(L' ');
        line += quote_argument(arg);
    }
    return line;
}

std::wstring join_arguments(const QStringList& argv) {
    std::wstring line;
    for (const QString& arg : argv) {
        if (!line.empty())
            line.push_back(L' ');
        line += quote_argument(arg);
    }
    return line;
}

std::vector<wchar_t> environment_block(const EnvAdditions& additions) {
    QMap<QString, QString> entries; // upper-case name -> "Name=value"
    if (LPWCH base = GetEnvironmentStringsW()) {
        for (const wchar_t* p = base; *p; p += std::wcslen(p) + 1) {
            const QString entry = QString::fromWCharArray(p);
            // Names such as "=C:" begin with "=", so the separator is searched from 1.
            const qsizetype eq = entry.indexOf(QLatin1Char('='), 1);
            // Upper-case keys make names match regardless of case, so an added Path replaces an
            // inherited PATH. The map's key order also gives the block its sorting.
            entries.insert((eq > 0 ? entry.left(eq) : entry).toUpper(), entry);
        }
        FreeEnvironmentStringsW(base);
    }
    for (auto it = additions.constBegin(); it != additions.constEnd(); ++it)
        entries.insert(it.key().toUpper(), it.key() + QLatin1Char('=') + it.value());
    std::vector<wchar_t> block;
    for (const QString& entry : std::as_const(entries)) {
        const std::wstring w = entry.toStdWString();
        block.insert(block.end(), w.begin(), w.end());
        block.push_back(L'\0');
    }
    // An empty block still needs two terminators: one from here and one from below.
    if (block.empty())
        block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

QString system_message(DWORD code) {
    wchar_t buf[512] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no values are passed for
    // them. On failure n is 0, and the code's number is shown instead.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   buf, static_cast<DWORD>(sizeof(buf) / sizeof(buf[0])), nullptr);
    QString text = QString::fromWCharArray(buf, static_cast<int>(n)).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("system error %1").arg(static_cast<unsigned long>(code));
    return text;
}

} // namespace platform::win32
