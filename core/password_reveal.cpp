#include "core/password_reveal.h"

#include <QByteArray>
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

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

std::optional<QString> reveal_obscured_password(const QString& obscured) {
    const auto decoded = QByteArray::fromBase64Encoding(
        obscured.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                 QByteArray::AbortOnBase64DecodingErrors);
    // rclone writes no padding and reads none.
    if (!decoded || obscured.contains(QLatin1Char('=')) || obscured.size() != obscured.toLatin1().size())
        return std::nullopt;
    const QByteArray& bytes = *decoded;
    if (bytes.size() < kIvSize)
        return std::nullopt;

    const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    const auto* iv = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, kObscureKey, iv) != 1)
        return std::nullopt;
    const int length = int(bytes.size()) - kIvSize;
    QByteArray plain(length, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    if (length > 0 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          iv + kIvSize, length) != 1)
        return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                            &tail) != 1)
        return std::nullopt;
    plain.truncate(written + tail);
    return QString::fromUtf8(plain);
}
