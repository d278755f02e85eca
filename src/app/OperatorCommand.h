#pragma once

#include "app/CommandLine.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <optional>

namespace mapvale {

// --add-operator and --remove-operator: changes the operators kept in the
// store of the data folder (--data, else beside --settings, else the
// user's data folder) and ends. Needs a QCoreApplication. The password of
// an added operator is read from --password-file's first line, or typed
// twice at the terminal without echo; it is hashed here and only the hash
// is kept. One line on out when done (exit code 0), the reason on err
// otherwise (non-zero).
int runOperatorCommand(const CommandLine& options, std::FILE* out, std::FILE* err);

// The first line of a password file, without its line end; the reason it
// cannot be read otherwise. The bytes read are wiped but the line.
std::optional<QString> readPasswordFile(const QString& path, QString* why);

} // namespace mapvale
