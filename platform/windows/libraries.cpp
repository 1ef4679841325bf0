#include "platform/platform.h"

namespace platform {

// The names of the libzip and OpenSSL 3 DLLs shipped beside the program.
QString Layer::zip_library_file() const {
    return QStringLiteral("zip.dll");
}

QString Layer::crypto_library_file() const {
    return QStringLiteral("libcrypto-3-x64.dll");
}

} // namespace platform
