#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mapvale {

// Passwords are kept as libsodium's crypto_pwhash_str strings (Argon2id,
// salted, with its costs written in the string) at the library's
// interactive limits: about 0.1 s and 64 MB a hash. Hashing and verifying
// are that slow on purpose: call them on a worker thread, never on the
// GUI thread. Every function may be called from any thread at once.
//
// The password given is copied into a UTF-8 buffer that is wiped
// (sodium_memzero) before the function returns; the caller wipes its own.
class PasswordHash {
public:
    // The longest password taken, in characters.
    static constexpr int kMaxPasswordLength = 1024;

    // The stored form of the password; empty when it could not be made (the
    // memory could not be had).
    static QByteArray hash(const QString& password);
    // True when password is the one stored was made from.
    static bool verify(const QByteArray& stored, const QString& password);
    // True when stored was made with other costs or another algorithm than
    // hash() uses now: a password verified against it is hashed again.
    static bool needsRehash(const QByteArray& stored);
    // Why a new password cannot be used; none when it can.
    static std::optional<QString> problem(const QString& password);
    // False when libsodium could not be started (nothing then verifies).
    static bool available();
};

// Wipes a buffer that held a password.
void wipe(QByteArray& secret);
void wipe(QString& secret);

} // namespace mapvale
