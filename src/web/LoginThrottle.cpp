/*
 * Two hash tables map an address and a login to their recent failure times, in monotonic
 * milliseconds from the injected clock. failed() appends to both tables, succeeded() drops only
 * the login's list, and waitSeconds() prunes both and answers with the larger of the two waits.
 */
#include "web/LoginThrottle.h"

#include "core/Clock.h"

#include <algorithm>

namespace mapvale {

LoginThrottle::LoginThrottle(Clock& clock, Limits limits) : m_clock(clock), m_limits(limits) {}

qint64 LoginThrottle::waitFor(QHash<QString, Failures>& table, const QString& key, int limit,
                              qint64 now) {
    const auto it = table.find(key);
    if (it == table.end())
        return 0;
    const qint64 windowMs = m_limits.windowSeconds * 1000;
    Failures& failures = *it;
    // Lists run oldest first, so pruning from the front stops at the first failure still inside
    // the window. An emptied list takes its key out of the table.
    while (!failures.isEmpty() && now - failures.first() >= windowMs)
        failures.removeFirst();
    if (failures.isEmpty()) {
        table.erase(it);
        return 0;
    }
    if (failures.size() < limit)
        return 0;
    // Free once enough of the oldest have left the window.
    const qint64 freedAt = failures.at(failures.size() - limit) + windowMs;
    return std::max<qint64>(1, (freedAt - now + 999) / 1000);
}

qint64 LoginThrottle::waitSeconds(const QString& address, const QString& login) {
    const qint64 now = m_clock.monotonicMs();
    return std::max(waitFor(m_byAddress, address, m_limits.perAddress, now),
                    waitFor(m_byLogin, login, m_limits.perLogin, now));
}

void LoginThrottle::note(QHash<QString, Failures>& table, const QString& key, qint64 now) {
    // Only a new key in a full table makes room. The scan is linear over every key in the table.
    if (!table.contains(key) && table.size() >= m_limits.maxKeys) {
        // The key whose last failure is oldest gives way.
        auto stalest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->last() < stalest->last())
                stalest = it;
        table.erase(stalest);
    }
    Failures& failures = table[key];
    failures.append(now);
    // Only the most recent failures matter to the limit.
    const int keep = std::max(m_limits.perAddress, m_limits.perLogin);
    while (failures.size() > keep)
        failures.removeFirst();
}

void LoginThrottle::failed(const QString& address, const QString& login) {
    const qint64 now = m_clock.monotonicMs();
    note(m_byAddress, address, now);
    note(m_byLogin, login, now);
}

void LoginThrottle::succeeded(const QString& login) {
    m_byLogin.remove(login);
}

} // namespace mapvale
