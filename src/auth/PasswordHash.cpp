/*
 * Hashes and verifies passwords with libsodium's crypto_pwhash_str at its interactive limits, and
 * wipes the secret buffers. Each entry point first makes sure libsodium has started and, if it
 * could not, fails in its own way: hash gives empty, verify gives false, needsRehash gives true.
 * The password is copied to UTF-8 inside SecretUtf8, whose destructor zeroes the copy when the
 * function returns.
 */
#include "auth/PasswordHash.h"

#include <sodium.h>

#include <cstring>

namespace mapvale {

namespace {

bool sodiumReady() {
    // sodium_init() is safe to call more than once, but once is enough.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The password as UTF-8 in a buffer of its own, wiped when it goes.
class SecretUtf8 {
public:
    explicit SecretUtf8(const QString& text) : m_bytes(text.toUtf8()) {}
    // Zeroes the UTF-8 copy whenever the object goes out of scope, including on an early return.
    ~SecretUtf8() { wipe(m_bytes); }
    // Copying is disabled so the secret bytes exist in one buffer only.
    SecretUtf8(const SecretUtf8&) = delete;
    SecretUtf8& operator=(const SecretUtf8&) = delete;
    const char* data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

} // namespace

void wipe(QByteArray& secret) {
    // Detaching gives this object its own buffer before zeroing, so other holders of the shared
    // data keep their bytes.
    if (!secret.isEmpty() && !secret.isDetached())
        secret.detach(); // never write into a buffer someone else reads
    if (!secret.isEmpty())
        sodium_memzero(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

void wipe(QString& secret) {
    // Shared data is not zeroed here, only released by clear().
    if (!secret.isEmpty() && secret.isDetached())
        sodium_memzero(secret.data(), static_cast<size_t>(secret.size()) * sizeof(QChar));
    secret.clear();
}

bool PasswordHash::available() {
    return sodiumReady();
}

QByteArray PasswordHash::hash(const QString& password) {
    if (!sodiumReady())
        return {};
    const SecretUtf8 secret(password);
    // crypto_pwhash_STRBYTES bytes hold the whole encoded string with its terminating NUL, which
    // QByteArray(out) then copies.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QByteArray(out);
}

bool PasswordHash::verify(const QByteArray& stored, const QString& password) {
    // An empty or over-long stored string is rejected before copying, so the copy into text always
    // leaves at least one zero byte as a terminator.
    if (!sodiumReady() || stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    // The stored string must be NUL-terminated within crypto_pwhash_STRBYTES.
    char text[crypto_pwhash_STRBYTES] = {};
    std::memcpy(text, stored.constData(), static_cast<size_t>(stored.size()));
    const SecretUtf8 secret(password);
    return crypto_pwhash_str_verify(text, secret.data(), secret.size()) == 0;
}

bool PasswordHash::needsRehash(const QByteArray& stored) {
    // Returns true on unusable input so that the caller treats the hash as one to replace.
    if (!sodiumReady() || stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return true;
    char text[crypto_pwhash_STRBYTES] = {};
    std::memcpy(text, stored.constData(), static_cast<size_t>(stored.size()));
    return crypto_pwhash_str_needs_rehash(text, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0;
}

std::optional<QString> PasswordHash::problem(const QString& password) {
    if (password.isEmpty())
        return QStringLiteral("The password is empty; type a password.");
    // QString::size() counts UTF-16 units, so a character outside the BMP counts as two.
    if (password.size() > kMaxPasswordLength)
        return QStringLiteral("The password is longer than %1 characters.").arg(kMaxPasswordLength);
    return std::nullopt;
}

} // namespace mapvale
