/*
 * Browser sessions live in one hash keyed by session id, with times from the injected monotonic
 * clock. create() prunes expired sessions, evicts the oldest by creation time while at the cap,
 * and then draws a fresh id and CSRF token. use() drops a session past either limit and otherwise
 * stamps its use time. The removal methods filter the hash in place.
 */
#include "web/WebSessions.h"

#include "core/Clock.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace mapvale {

// The clock is held by reference, so it must outlive this object.
WebSessions::WebSessions(Clock& clock, Limits limits) : m_clock(clock), m_limits(limits) {}

QByteArray WebSessions::randomToken() {
    std::array<quint32, 8> words{};
    // Eight 32-bit words make 32 bytes, 256 bits, and toHex turns them into 64 digits.
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()),
                      static_cast<qsizetype>(sizeof(words)))
        .toHex();
}

bool WebSessions::sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Differences are ORed together instead of returning at the first mismatch, so the loop always
    // runs the full length.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool WebSessions::csrfMatches(const WebSession& session, const QByteArray& token) {
    // An empty stored token never matches, even though sameBytes would accept two empty strings.
    return !session.csrf.isEmpty() && sameBytes(session.csrf, token);
}

bool WebSessions::expired(const WebSession& session, qint64 now) const {
    // Limits are seconds and times are milliseconds. With the default 30-minute idle limit, a
    // session last used at 0 ms is expired at 1,800,000 ms, because reaching the limit exactly
    // counts.
    return now - session.usedMs >= m_limits.idleSeconds * 1000 ||
           now - session.createdMs >= m_limits.absoluteSeconds * 1000;
}

WebSession WebSessions::create(const Operator& op, const QString& address) {
    const qint64 now = m_clock.monotonicMs();
    prune();
    // Evicts by earliest createdMs, not by last use. The isEmpty test stops a maxSessions of zero
    // or less from looping forever.
    while (m_sessions.size() >= m_limits.maxSessions && !m_sessions.isEmpty()) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->createdMs < oldest->createdMs)
                oldest = it;
        m_sessions.erase(oldest);
    }
    WebSession session;
    do
        session.id = randomToken();
    while (m_sessions.contains(session.id));
    session.csrf = randomToken();
    session.op = op;
    session.address = address;
    session.createdMs = now;
    session.usedMs = now;
    m_sessions.insert(session.id, session);
    return session;
}

std::optional<WebSession> WebSessions::use(const QByteArray& id) {
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return std::nullopt;
    const qint64 now = m_clock.monotonicMs();
    if (expired(*it, now)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    // The stored entry is stamped before it is copied out, so the caller and the hash agree on the
    // new use time.
    it->usedMs = now;
    return *it;
}

void WebSessions::remove(const QByteArray& id) {
    m_sessions.remove(id);
}

void WebSessions::removeLogin(const QString& login) {
    // Matches the login captured at sign-in, not the operator's current entry.
    m_sessions.removeIf([&login](const auto& it) { return it.value().op.login == login; });
}

void WebSessions::endChanged(const QList<Operator>& operators) {
    m_sessions.removeIf([&operators](const auto& it) {
        const Operator& op = it.value().op;
        return std::none_of(operators.begin(), operators.end(),
                            [&op](const Operator& now) { return now == op && !now.disabled; });
    });
}

void WebSessions::prune() {
    const qint64 now = m_clock.monotonicMs();
    m_sessions.removeIf([this, now](const auto& it) { return expired(it.value(), now); });
}

} // namespace mapvale
