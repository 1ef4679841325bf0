#include "core/library_functions.h"

#include "core/errors.h"

#include <QLibrary>

QFunctionPointer library_function(const QString& file, const char* symbol) {
    QLibrary library(file);
    if (!library.load())
        throw AppError(QStringLiteral("OSError"),
                       QStringLiteral("cannot load %1: %2").arg(file, library.errorString()));
    // Never unloaded: the resolved addresses are kept for the rest of the run.
    if (QFunctionPointer found = library.resolve(symbol))
        return found;
    throw AppError(QStringLiteral("OSError"),
                   QStringLiteral("%1 has no function %2").arg(file, QString::fromLatin1(symbol)));
}
