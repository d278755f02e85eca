// Fuzz target: any bytes as what an operator or a service types or keeps:
// a login, an operator's name, a role name, a new password, a stored hash
// read back from the database, and a password file. Nothing may crash; a
// login made from a name is empty or usable, a usable login is already
// normal or becomes one that is, and a role name reads back as itself.

#include "app/OperatorCommand.h"
#include "auth/Operator.h"
#include "auth/PasswordHash.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
QTemporaryDir* scratch = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    scratch = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mapvale;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    if (!loginProblem(text)) {
        const QString login = normalizedLogin(text);
        if (loginProblem(login) || normalizedLogin(login) != login)
            __builtin_trap();
    }
    const QString made = loginFromName(text);
    if (!made.isEmpty() && loginProblem(made))
        __builtin_trap();
    operatorNameProblem(text);
    if (const std::optional<Role> role = roleFromName(text))
        if (roleFromName(roleName(*role)) != role)
            __builtin_trap();
    PasswordHash::problem(text);
    // A stored hash is only parsed here: verifying one whose costs were
    // written by someone else could ask for any amount of memory.
    PasswordHash::needsRehash(bytes);

    const QString path = scratch->filePath(QStringLiteral("password"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
        file.close();
        QString why;
        const std::optional<QString> password = readPasswordFile(path, &why);
        if (!password || password->contains(u'\n'))
            __builtin_trap();
    }
    return 0;
}
