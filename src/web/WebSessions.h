#pragma once

#include "auth/Operator.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace mapvale {

class Clock;

// One operator signed in through a browser: the operator as the list had it
// at sign-in, the token its page sends with every action, and when it was
// made and last used (the clock's monotonic milliseconds).
struct WebSession {
    QByteArray id;   // the cookie's value: 64 hexadecimal digits
    QByteArray csrf; // sent back by the page in a header with each action
    Operator op;
    QString address; // where it signed in from
    qint64 createdMs = 0;
    qint64 usedMs = 0;
};

// The browser sessions of the web view. Ids and tokens are 256 random bits
// from the system's generator (QRandomGenerator::system()); a session ends
// when it was not used for the idle limit, when it reaches the absolute
// limit whatever its use, on sign-out, or when its operator is signed out
// everywhere. Tokens are compared in constant time. Qt Core only; the clock
// is injected.
class WebSessions {
public:
    struct Limits {
        qint64 idleSeconds = 30 * 60;
        qint64 absoluteSeconds = 12 * 60 * 60;
        // The oldest session gives way to a new one past this many.
        int maxSessions = 1000;
    };

    explicit WebSessions(Clock& clock) : WebSessions(clock, Limits{}) {}
    WebSessions(Clock& clock, Limits limits);

    // A new session for the operator.
    WebSession create(const Operator& op, const QString& address);
    // The session of a cookie's id, marked as used now; none when there is
    // none or it has expired (an expired one is forgotten).
    std::optional<WebSession> use(const QByteArray& id);
    // Whether the page's token is the session's (constant time).
    static bool csrfMatches(const WebSession& session, const QByteArray& token);
    void remove(const QByteArray& id);
    // Ends every session of the login (an operator disabled or removed).
    void removeLogin(const QString& login);
    // Ends every session whose operator is no longer on the list as it was
    // signed in: removed, disabled, or given another role or name.
    void endChanged(const QList<Operator>& operators);
    // Forgets every expired session.
    void prune();
    int size() const { return static_cast<int>(m_sessions.size()); }
    // The cookie's Max-Age.
    qint64 maxAgeSeconds() const { return m_limits.absoluteSeconds; }

    // Two byte strings compared in time that depends on their lengths only.
    static bool sameBytes(const QByteArray& a, const QByteArray& b);
    // 256 random bits from the system's generator, as 64 hexadecimal digits.
    static QByteArray randomToken();

private:
    bool expired(const WebSession& session, qint64 now) const;

    Clock& m_clock;
    Limits m_limits;
    QHash<QByteArray, WebSession> m_sessions;
};

} // namespace mapvale
