/*
 * Checks on a repeating Clock timer how long each vehicle on the board has gone unheard. Past the
 * set minutes it marks the vehicle silent on the board and emits vehicleSilent. The board's silent
 * mark keeps the same vehicle from being reported again.
 */
#include "board/SilenceWatch.h"

#include "board/BoardModel.h"
#include "core/Clock.h"

#include <QStringList>

namespace mapvale {

SilenceWatch::SilenceWatch(Clock& clock, BoardModel& board, QObject* parent)
    : QObject(parent), m_clock(clock), m_board(board), m_timer(clock.createTimer()) {
    m_timer->setCallback([this] { check(); });
    m_timer->start(kCheckIntervalMs);
}

SilenceWatch::~SilenceWatch() = default;

void SilenceWatch::setSilentAfterMinutes(int minutes) {
    m_minutes = minutes;
    if (m_minutes > 0)
        m_timer->start(kCheckIntervalMs);
    else
        m_timer->stop();
}

void SilenceWatch::check() {
    if (m_minutes <= 0)
        return;
    const QDateTime now = m_clock.currentDateTime();
    const qint64 silentMs = qint64{m_minutes} * 60 * 1000;
    // IDs are gathered first and marked afterwards, so the board is not changed while its
    // heardTimes are walked.
    QStringList goneSilent;
    for (auto it = m_board.heardTimes().constBegin(); it != m_board.heardTimes().constEnd(); ++it) {
        if (it.value().isValid() && it.value().msecsTo(now) >= silentMs &&
            !m_board.isSilent(it.key()))
            goneSilent.append(it.key());
    }
    for (const QString& id : goneSilent) {
        m_board.setSilent(id, true);
        emit vehicleSilent(id, m_board.lastHeard(id));
    }
}

} // namespace mapvale
