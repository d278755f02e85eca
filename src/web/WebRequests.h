#pragma once

#include "auth/Operator.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace mapvale {

// What a browser sends the web view, read and checked before anything is
// done with it. Nothing here trusts the page: every field's type and size is
// checked, and a field a request does not know refuses it.

constexpr qsizetype kMaxWebBodyBytes = 8 * 1024;

// POST /api/login: {"login":"ann","password":"..."}.
struct LoginRequest {
    QString login; // as normalizedLogin() makes it
    QString password;
};
std::optional<LoginRequest> parseLoginRequest(const QByteArray& body, QString* why);

// POST /api/action: one command in the headless face's words, and what the
// operator's role must allow for it (can()).
//   {"cmd":"ack-emergency","unit":"101"}
//   {"cmd":"ack-antenna","unit":"101"}
//   {"cmd":"ack-rule","id":7}
//   {"cmd":"select-call"|"interrogate"|"horn"|"poll-gps"|"stun"|"enable","unit":"101"}
//   {"cmd":"text-4410"|"text-5510","unit":"101","lines":[...]}
// The fields of the dispatch commands are checked again, with the desk's own
// words, by the headless face's dispatch().
struct WebAction {
    QJsonObject command;
    Action action = Action::Command;
};
std::optional<WebAction> parseWebAction(const QByteArray& body, QString* why);

// The value of the named cookie in a Cookie header ("a=1; b=2"); empty
// when it is not there.
QByteArray cookieValue(const QByteArray& header, const QByteArray& name);

// --web ADDRESS:PORT ("127.0.0.1:8443", "[::1]:8443", "0.0.0.0:8443"; port 0
// for any free port).
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
};
std::optional<ListenAddress> parseListenAddress(const QString& text, QString* why);

// A vehicle's number as a page gives it: 1 to 8 characters, letters and
// digits.
bool isWebUnit(const QString& unit);

} // namespace mapvale
