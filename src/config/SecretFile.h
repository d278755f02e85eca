#pragma once

#include <QString>

namespace mapvale {

// A secret kept in a file of its own rather than in the settings file: a
// password or a signing key. The secret is its first line, without the line
// end (it may hold spaces). The file must belong to this user and be
// readable and writable by no one else (chmod 600).
//
// what names the file in the problem ("broker password", "web hook
// secret"); the problem never holds the secret. Empty with *problem set when
// the file is missing, empty, or open to others.
QString readSecretFile(const QString& path, const QString& what, QString* problem);

} // namespace mapvale
