#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace mapvale {

class Clock;

// Failed sign-ins counted per address and per login in a sliding window:
// once either has failed too often within the window, further attempts are
// refused, without looking at the password, until the oldest failure leaves
// the window. A success clears the login's failures (not the address's, so
// one good password does not open the door to guessing others). The number
// of addresses and logins kept is bounded: the least recently failed give
// way. Qt Core only; the clock is injected.
class LoginThrottle {
public:
    struct Limits {
        int perAddress = 20;
        int perLogin = 5;
        qint64 windowSeconds = 5 * 60;
        int maxKeys = 10000;
    };

    explicit LoginThrottle(Clock& clock) : LoginThrottle(clock, Limits{}) {}
    LoginThrottle(Clock& clock, Limits limits);

    // Seconds to wait before the address may try the login again; 0 when it
    // may now.
    qint64 waitSeconds(const QString& address, const QString& login);
    void failed(const QString& address, const QString& login);
    void succeeded(const QString& login);

private:
    // Failure times (monotonic ms), oldest first, within the window.
    using Failures = QList<qint64>;
    qint64 waitFor(QHash<QString, Failures>& table, const QString& key, int limit, qint64 now);
    void note(QHash<QString, Failures>& table, const QString& key, qint64 now);

    Clock& m_clock;
    Limits m_limits;
    QHash<QString, Failures> m_byAddress;
    QHash<QString, Failures> m_byLogin;
};

} // namespace mapvale
