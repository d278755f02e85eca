/*
 * Tracks per tile how often it failed and when it may be asked for again.
 */
#include "map/TileRetry.h"

#include <algorithm>

namespace mapvale {

void TileRetry::failed(mercator::TileId tile, qint64 nowMs) {
    Failure& failure = m_failures[tile];
    const int doublings = std::min(failure.count, 20);
    failure.count += 1;
    // The delay doubles with each earlier failure: 5000 ms, then 10000, then 20000. From the
    // eighth failure on, 5000 << 7 = 640000 passes the 600000 cap. The count is capped at 20 so
    // the shift stays bounded.
    failure.dueMs = nowMs + std::min(kFirstDelayMs << doublings, kMaxDelayMs);
}

bool TileRetry::mayAsk(mercator::TileId tile, qint64 nowMs) const {
    const auto it = m_failures.constFind(tile);
    return it == m_failures.cend() || nowMs >= it->dueMs;
}

std::optional<qint64> TileRetry::nextDue() const {
    std::optional<qint64> due;
    for (const Failure& failure : m_failures) {
        if (!due || failure.dueMs < *due)
            due = failure.dueMs;
    }
    return due;
}

} // namespace mapvale
