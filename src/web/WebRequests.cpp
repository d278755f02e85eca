/*
 * Turns request bodies and option text into checked values. webJsonObject caps the size and
 * requires a JSON object. webOnlyFields refuses any key that is not on an allow list.
 * parseWebAction looks the "cmd" name up in kWebCommands to find the Action that the caller's role
 * check uses. Each parser stops at the first failed check, writes the reason through `why` and
 * returns nullopt. The cookie and listen-address parsers work on raw text instead of JSON.
 */
#include "web/WebRequests.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <array>

namespace mapvale {

namespace {

std::optional<QJsonObject> webJsonObject(const QByteArray& body, QString* why) {
    // The size is checked before parsing, so a body over the cap is never parsed at all.
    if (body.size() > kMaxWebBodyBytes) {
        *why = QStringLiteral("request too large");
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

bool webOnlyFields(const QJsonObject& object, std::initializer_list<const char*> fields,
                   QString* why) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        // Each key of the object is compared with every allowed name. The first key that matches
        // none of them refuses the request.
        for (const char* field : fields)
            known = known || it.key() == QLatin1String(field);
        if (!known) {
            *why = QStringLiteral("unknown field \"%1\"").arg(it.key().left(40));
            return false;
        }
    }
    return true;
}

struct WebCommandName {
    const char* name;
    Action action;
};
// The names are distinct, so find_if's first match is the only one. Several names share one
// Action, so the role check works by kind of action, not by command.
constexpr std::array<WebCommandName, 11> kWebCommands{{
    {"ack-emergency", Action::Acknowledge},
    {"ack-antenna", Action::Acknowledge},
    {"ack-rule", Action::Acknowledge},
    {"select-call", Action::Command},
    {"interrogate", Action::Command},
    {"horn", Action::Command},
    {"poll-gps", Action::Command},
    {"stun", Action::Command},
    {"enable", Action::Command},
    {"text-4410", Action::Text},
    {"text-5510", Action::Text},
}};

} // namespace

bool isWebUnit(const QString& unit) {
    // isLetterOrNumber alone would also accept letters outside ASCII, so the test against 127
    // limits units to ASCII. "10A" passes; "10-A" and a 9-character ID do not.
    if (unit.isEmpty() || unit.size() > 8)
        return false;
    for (const QChar c : unit)
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
    return true;
}

std::optional<LoginRequest> parseLoginRequest(const QByteArray& body, QString* why) {
    const std::optional<QJsonObject> object = webJsonObject(body, why);
    if (!object)
        return std::nullopt;
    if (!webOnlyFields(*object, {"login", "password"}, why))
        return std::nullopt;
    const QJsonValue login = object->value(QStringLiteral("login"));
    const QJsonValue password = object->value(QStringLiteral("password"));
    if (!login.isString() || !password.isString()) {
        *why = QStringLiteral("login and password are needed as strings");
        return std::nullopt;
    }
    // The raw login is checked here. The request then carries the form that normalizedLogin makes
    // of it.
    if (const std::optional<QString> problem = loginProblem(login.toString())) {
        *why = *problem;
        return std::nullopt;
    }
    // The length limit counts UTF-16 code units.
    if (password.toString().isEmpty() || password.toString().size() > 1024) {
        *why = QStringLiteral("the password is empty or too long");
        return std::nullopt;
    }
    return LoginRequest{normalizedLogin(login.toString()), password.toString()};
}

std::optional<WebAction> parseWebAction(const QByteArray& body, QString* why) {
    const std::optional<QJsonObject> object = webJsonObject(body, why);
    if (!object)
        return std::nullopt;
    const QJsonValue cmd = object->value(QStringLiteral("cmd"));
    if (!cmd.isString()) {
        *why = QStringLiteral("missing \"cmd\"");
        return std::nullopt;
    }
    const QString name = cmd.toString();
    const auto known =
        std::find_if(kWebCommands.begin(), kWebCommands.end(),
                     [&name](const WebCommandName& c) { return name == QLatin1String(c.name); });
    if (known == kWebCommands.end()) {
        *why = QStringLiteral("unknown command: %1").arg(name.left(40));
        return std::nullopt;
    }
    // ack-rule names a rule by its numeric id and takes no unit, so it follows its own branch.
    if (name == QLatin1String("ack-rule")) {
        if (!webOnlyFields(*object, {"cmd", "id"}, why))
            return std::nullopt;
        const QJsonValue id = object->value(QStringLiteral("id"));
        const double number = id.toDouble(-1);
        if (!id.isDouble() || number < 1 || number > 9007199254740991.0 ||
            number != static_cast<double>(static_cast<qint64>(number))) {
            *why = QStringLiteral("ack-rule needs \"id\" as a whole number");
            return std::nullopt;
        }
    } else {
        const QJsonValue unit = object->value(QStringLiteral("unit"));
        if (!unit.isString() || !isWebUnit(unit.toString())) {
            *why = QStringLiteral("%1 needs \"unit\" as a vehicle's number").arg(name);
            return std::nullopt;
        }
        // Acknowledgements allow exactly cmd and unit. The dispatch commands may carry further
        // fields, such as lines, so they are not limited here.
        if (name.startsWith(QLatin1String("ack-")) && !webOnlyFields(*object, {"cmd", "unit"}, why))
            return std::nullopt;
        // The dispatch commands' own fields are checked by dispatch().
    }
    // The whole object goes on to the caller, together with the Action found in the table.
    return WebAction{*object, known->action};
}

QByteArray cookieValue(const QByteArray& header, const QByteArray& name) {
    // Parts without '=' are skipped, and the first part whose trimmed name matches wins. For "a=1;
    // b=\"2\"" and the name b, the result is 2 with the quotes removed.
    for (const QByteArray& part : header.split(';')) {
        const qsizetype equals = part.indexOf('=');
        if (equals < 0)
            continue;
        if (part.left(equals).trimmed() == name) {
            QByteArray value = part.mid(equals + 1).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

std::optional<ListenAddress> parseListenAddress(const QString& text, QString* why) {
    // The last colon is used, so a bracketed IPv6 host keeps its own colons. A result of 0 or less
    // refuses both text with no colon and an empty host, as in ":8443".
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) {
        *why = QStringLiteral("\"%1\" is not ADDRESS:PORT").arg(text.left(80));
        return std::nullopt;
    }
    QString host = text.left(colon);
    // Brackets are removed before the host is parsed. A bare host that still contains a colon is
    // refused.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':')) {
        *why = QStringLiteral("an IPv6 address is written in brackets: [::1]:8443");
        return std::nullopt;
    }
    bool ok = false;
    // toUInt fails on an empty, signed or non-digit port, and each of these is refused.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // Port 0: any free port (the console says which).
    if (!ok || port > 65535) {
        *why =
            QStringLiteral("the port of \"%1\" is not a number from 0 to 65535").arg(text.left(80));
        return std::nullopt;
    }
    QHostAddress address;
    // "localhost" is the only name accepted, and it means IPv4 loopback. Every other host must be
    // a literal address that QHostAddress can parse.
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host)) {
        *why = QStringLiteral("\"%1\" is not an IP address").arg(host.left(80));
        return std::nullopt;
    }
    return ListenAddress{address, static_cast<quint16>(port)};
}

} // namespace mapvale
