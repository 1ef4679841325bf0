#pragma once
// Functions of shared libraries that are opened on their first use, not when the program
// starts.

#include <QString>
#include <QtGlobal>

// The address of `symbol` in the library `file`, which is opened on the first call and then
// stays open. Throws AppError "OSError" when the library or the function is missing.
QFunctionPointer library_function(const QString& file, const char* symbol);
