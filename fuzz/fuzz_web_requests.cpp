// Fuzz target: any bytes as what a browser sends the web view: a sign-in
// body, an action body, a Cookie header, a listen address, and an event
// kept for pages that catch up. Nothing may crash; a login read from a body
// is usable as it is, an action read is one a role is checked for, and a
// snapshot starts by clearing the page's board.

#include "auth/Operator.h"
#include "web/WebRequests.h"
#include "web/WebState.h"

#include <QJsonDocument>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {
void quietWebMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietWebMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mapvale;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString why;

    if (const std::optional<LoginRequest> login = parseLoginRequest(bytes, &why)) {
        if (loginProblem(login->login) || normalizedLogin(login->login) != login->login ||
            login->password.isEmpty())
            __builtin_trap();
    } else if (why.isEmpty()) {
        __builtin_trap();
    }

    why.clear();
    if (const std::optional<WebAction> action = parseWebAction(bytes, &why)) {
        const QString cmd = action->command.value(QStringLiteral("cmd")).toString();
        if (cmd.isEmpty() || cmd == QLatin1String("raw") || cmd == QLatin1String("clear-board"))
            __builtin_trap();
    } else if (why.isEmpty()) {
        __builtin_trap();
    }

    const QByteArray value = cookieValue(bytes, "session");
    if (value.contains(';'))
        __builtin_trap();

    why.clear();
    if (!parseListenAddress(QString::fromUtf8(bytes), &why) && why.isEmpty())
        __builtin_trap();

    WebState state;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject())
        state.apply(document.object());
    if (state.snapshot().isEmpty() ||
        state.snapshot().first().value(QStringLiteral("event")).toString() !=
            QLatin1String("board-cleared"))
        __builtin_trap();
    return 0;
}
