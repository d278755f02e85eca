#pragma once

#include "map/Projection.h"

#include <QHash>

#include <optional>

namespace mapvale {

// When a tile that failed may be asked for again: after kFirstDelayMs, then
// twice as long after each further failure, up to kMaxDelayMs. Never a tight
// loop, and a tile that loads is forgotten.
class TileRetry {
public:
    static constexpr qint64 kFirstDelayMs = 5000;
    static constexpr qint64 kMaxDelayMs = 10 * 60 * 1000;

    void failed(mercator::TileId tile, qint64 nowMs);
    void succeeded(mercator::TileId tile) { m_failures.remove(tile); }
    bool mayAsk(mercator::TileId tile, qint64 nowMs) const;
    // The earliest time a failed tile may be asked for again, if any.
    std::optional<qint64> nextDue() const;
    void clear() { m_failures.clear(); }

private:
    struct Failure {
        int count = 0;
        qint64 dueMs = 0;
    };
    QHash<mercator::TileId, Failure> m_failures;
};

} // namespace mapvale
