#include "platform/platform.h"

namespace platform {

// The sonames of the versions the program is built against (libzip-dev, libssl-dev).
QString Layer::zip_library_file() const {
    return QStringLiteral("libzip.so.4");
}

QString Layer::crypto_library_file() const {
    return QStringLiteral("libcrypto.so.3");
}

} // namespace platform
