#pragma once
// Pieces every Windows process start shares.

#include "platform/platform.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include <windows.h>

namespace platform::win32 {

// One argument as the Microsoft C runtime splits it again: quoted when it holds a blank,
// tab, line break or quote or is empty; backslashes before a quote are doubled.
std::wstring quote_argument(const QString& argument);
// argv[0] follows simpler rules: quotes only delimit, and a path cannot hold a quote.
std::wstring command_line(const QString& program, const QStringList& args);
// Every element quoted by quote_argument, the first included.
std::wstring join_arguments(const QStringList& argv);
// The inherited environment with `additions` applied, as the sorted Unicode block that
// CreateProcessW wants.
std::vector<wchar_t> environment_block(const EnvAdditions& additions);
QString system_message(DWORD code);

} // namespace platform::win32
