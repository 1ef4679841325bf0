#include "core/password_reveal.h"

#include "core/library_functions.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QStringDecoder>
#include <openssl/evp.h>

#include <memory>

namespace {

// rclone's obscuring key (fs/config/obscure); not a secret, the form only hides text from a
// glance.
constexpr unsigned char kObscureKey[32] = {
    0x9c, 0x93, 0x5b, 0x48, 0x73, 0x0a, 0x55, 0x4d, 0x6b, 0xfd, 0x7c, 0x63, 0xc8, 0x86, 0xa9, 0x2b,
    0xd3, 0x90, 0x19, 0x8e, 0xb8, 0x12, 0x8a, 0xfb, 0xf4, 0xde, 0x16, 0x2b, 0x8b, 0x95, 0xf6, 0x38,
};
constexpr int kIvSize = 16;

// libcrypto, opened on the first password revealed.
struct CryptoFunctions {
    // decltype only takes the signature from the OpenSSL header and calls nothing, so these
    // members need no link to libcrypto.
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new = nullptr;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free = nullptr;
    decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex = nullptr;
    decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate = nullptr;
    decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex = nullptr;
    decltype(&::EVP_aes_256_ctr) EVP_aes_256_ctr = nullptr;
};

template <typename Function> void look_up(Function& target, const QString& file, const char* name) {
    target = reinterpret_cast<Function>(library_function(file, name));
}

const CryptoFunctions& crypto() {
    // A failed lookup throws, and the next password tries again.
    static const CryptoFunctions functions = [] {
        const QString file = platform::layer().crypto_library_file();
        // Filled as a local first: the static comes into being only when all six lookups have
        // succeeded, so no caller sees a half-filled table.
        CryptoFunctions found;
        look_up(found.EVP_CIPHER_CTX_new, file, "EVP_CIPHER_CTX_new");
        look_up(found.EVP_CIPHER_CTX_free, file, "EVP_CIPHER_CTX_free");
        look_up(found.EVP_DecryptInit_ex, file, "EVP_DecryptInit_ex");
        look_up(found.EVP_DecryptUpdate, file, "EVP_DecryptUpdate");
        look_up(found.EVP_DecryptFinal_ex, file, "EVP_DecryptFinal_ex");
        look_up(found.EVP_aes_256_ctr, file, "EVP_aes_256_ctr");
        return found;
    }();
    return functions;
}

// Frees the context on every return path. A context exists only after crypto() has succeeded, so
// the call here looks nothing up and cannot throw.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { crypto().EVP_CIPHER_CTX_free(ctx); }
};

// rclone hands the revealed bytes on as they are; only text can be a password someone typed.
// Nothing at all (the IV alone) is no password either: every 22-character value of the
// alphabet would reveal to it.
std::optional<QString> as_text(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8(bytes);
    if (utf8.hasError() || text.isEmpty())
        return std::nullopt;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> reveal_obscured_password(const QString& obscured) {
    const auto decoded = QByteArray::fromBase64Encoding(
        obscured.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                 QByteArray::AbortOnBase64DecodingErrors);
    // rclone writes no padding and reads none. Go's decoder refuses a length of 4n+1, which
    // Qt's accepts; like Qt's, it ignores set bits after the last whole byte.
    if (!decoded || obscured.contains(QLatin1Char('=')) ||
        obscured.size() != obscured.toLatin1().size() || obscured.size() % 4 == 1)
        return std::nullopt;
    const QByteArray& bytes = *decoded;
    if (bytes.size() < kIvSize)
        return std::nullopt;

    const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(crypto().EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    const auto* iv = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (crypto().EVP_DecryptInit_ex(ctx.get(), crypto().EVP_aes_256_ctr(), nullptr, kObscureKey,
                                    iv) != 1)
        return std::nullopt;
    const int length = int(bytes.size()) - kIvSize;
    QByteArray plain(length, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    if (length > 0 &&
        crypto().EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()),
                                   &written, iv + kIvSize, length) != 1)
        return std::nullopt;
    if (crypto().EVP_DecryptFinal_ex(
            ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &tail) != 1)
        return std::nullopt;
    plain.truncate(written + tail);
    return as_text(plain);
}
