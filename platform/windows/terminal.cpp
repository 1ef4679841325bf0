#include "platform/platform.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

// The Microsoft C runtime rule: quote an empty argument or one with a blank or tab, escape
// inner quotes, double the backslashes that precede a quote.
std::wstring quote_argument(const QString& arg) {
    const std::wstring a = arg.toStdWString();
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos)
        return a;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

} // namespace

bool Layer::start_in_terminal(const QString& program, const QStringList& arguments,
                              QString* error) const {
    std::wstring command_line = quote_argument(program);
    for (const QString& arg : arguments)
        command_line += L' ' + quote_argument(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &info)) {
        const DWORD code = GetLastError();
        wchar_t* text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        *error = text ? QString::fromWCharArray(text).trimmed()
                      : QStringLiteral("error %1").arg(static_cast<unsigned long>(code));
        if (text)
            LocalFree(text);
        return false;
    }
    // The console runs on by itself; its handles are not kept.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

QString Layer::all_files_filter() const { return QStringLiteral("All files (*.*)"); }

} // namespace platform
