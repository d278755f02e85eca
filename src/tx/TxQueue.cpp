/*
 * Keeps the transmit queue as a deque worked off from the head. Each queue-timer tick re-arms the
 * timer for the current length, then ServiceQueue takes the head, writes it and appends it to the
 * tail with one try fewer. The entry leaves when QueueRemoveUnit matches an answer, or when it is
 * taken as head with no tries left. QueueCommand and RefuseCommand draw ids from one counter, and
 * notify reports state changes of entries with a nonzero id to the observer. The watchdog only
 * re-arms the queue timer while the queue is empty.
 */
#include "tx/TxQueue.h"

#include <algorithm>
#include <utility>

namespace mapvale {

TxQueue::TxQueue(Clock& clock, PortWriter write, AlarmSink& notices, VehicleNameLookup vehicleName,
                 RetrySource retry)
    : m_clock(clock), m_write(std::move(write)), m_notices(notices),
      m_vehicleName(std::move(vehicleName)), m_retry(std::move(retry)),
      m_queueTimer(clock.createTimer()), m_watchdog(clock.createTimer()) {
    m_queueTimer->setCallback([this] { onQueueTimer(); });
    m_watchdog->setCallback([this] { onWatchdog(); });
    m_queueTimer->start(kIdleTickMs);
    m_watchdog->start(kWatchdogMs);
}

TxQueue::~TxQueue() = default;

bool TxQueue::QueueAdd(const QByteArray& frame, const QString& unit) {
    return QueueCommand(frame, unit, QString()).has_value();
}

std::optional<quint64> TxQueue::QueueCommand(const QByteArray& frame, const QString& unit,
                                             const QString& kind, const QString& owner, int tries) {
    // The share check comes first: with a share of 3, an owner already holding 3 entries is
    // refused even when the queue has room.
    if (!owner.isEmpty() && ownedCount(owner) >= m_remoteShare)
        return std::nullopt;
    // With the queue full, a remote owner is refused outright; this console's operator gets a slot
    // only if a remote entry can be evicted. Neither refusal touches m_lastId, so no id is used
    // up.
    if (pendingCount() >= kCapacity && (!owner.isEmpty() || !evictRemoteEntry()))
        return std::nullopt;
    // A tries value of 0 or less means the Retry setting: Retry 2 gives 3 tries, while a negative
    // Retry or no source gives 1.
    if (tries <= 0)
        tries = std::max(0, m_retry ? m_retry() : 0) + 1;
    // Both triesLeft and tries start at the same count, which gives a try number of 0 while the
    // entry is queued.
    m_entries.push_back(Entry{frame, unit, tries, false, ++m_lastId, kind, tries, owner});
    notify(m_entries.back(), CommandState::State::Queued);
    return m_lastId;
}

void TxQueue::setRemoteShare(int entries) {
    // Out-of-range values are pulled in, so 0 becomes 1 and 900 becomes kCapacity (500).
    m_remoteShare = std::clamp(entries, 1, kCapacity);
}

int TxQueue::ownedCount(const QString& owner) const {
    return static_cast<int>(std::count_if(m_entries.cbegin(), m_entries.cend(),
                                          [&owner](const Entry& e) { return e.owner == owner; }));
}

bool TxQueue::evictRemoteEntry() {
    const auto remote = [](const Entry& e) { return !e.owner.isEmpty(); };
    // The search runs from the tail, so the newest remote entry goes first, and one never written
    // is preferred over one already sent.
    auto victim = std::find_if(m_entries.rbegin(), m_entries.rend(),
                               [&](const Entry& e) { return remote(e) && !e.sent; });
    if (victim == m_entries.rend())
        victim = std::find_if(m_entries.rbegin(), m_entries.rend(), remote);
    if (victim == m_entries.rend())
        return false;
    const Entry evicted = *victim;
    // std::next(victim).base() turns the reverse iterator into a forward iterator to the same
    // element.
    m_entries.erase(std::next(victim).base());
    // The notice uses the copy, because the erased element is gone.
    notify(evicted, CommandState::State::Refused, -1, kMadeRoomMessage);
    return true;
}

quint64 TxQueue::RefuseCommand(const QString& unit, const QString& kind, const QString& refusal) {
    // The entry is never queued; it exists only to use up an id and report its one Refused state.
    const Entry refused{QByteArray(), unit.trimmed(), 0, false, ++m_lastId, kind, 0, QString()};
    notify(refused, CommandState::State::Refused, -1, refusal);
    return refused.id;
}

void TxQueue::notify(const Entry& entry, CommandState::State state, int answeredBy,
                     const QString& text) {
    // Entries with id 0, those from QueueRequeue, are never reported.
    if (!m_observer || entry.id == 0)
        return;
    CommandState change;
    change.id = entry.id;
    change.unit = entry.unit;
    change.kind = entry.kind;
    change.state = state;
    // For example, with 3 tries in all, after the first send triesLeft is 2, so tryNumber is 1.
    change.tryNumber = entry.tries - entry.triesLeft;
    change.tries = entry.tries;
    change.at = m_clock.currentDateTime();
    change.answeredBy = answeredBy;
    change.text = text;
    m_observer(change);
}

bool TxQueue::QueueRequeue(const QByteArray& frame, const QString& unit, int triesLeft) {
    if (pendingCount() >= kCapacity)
        return false;
    // The id is 0, so a requeued frame is untracked and its changes are never reported.
    m_entries.push_back(Entry{frame, unit, triesLeft, false, 0, QString(), triesLeft, QString()});
    return true;
}

TxQueue::Entry TxQueue::QueuePeek() const {
    // An empty queue yields a default Entry with an empty frame, which ServiceQueue treats as
    // nothing to send.
    return m_entries.empty() ? Entry{} : m_entries.front();
}

void TxQueue::QueueRemoveHead() {
    if (!m_entries.empty())
        m_entries.pop_front();
}

int TxQueue::QueueNextFree() const {
    return pendingCount() + 1;
}

void TxQueue::QueueRemoveUnit(const QString& unit, int messageType) {
    // Only entries already written match, so a report that arrives before the first send leaves
    // the entry queued.
    const auto newest =
        std::find_if(m_entries.rbegin(), m_entries.rend(),
                     [&unit](const Entry& entry) { return entry.sent && entry.unit == unit; });
    if (newest == m_entries.rend())
        return;
    const Entry answered = *newest;
    m_entries.erase(std::next(newest).base());
    notify(answered, CommandState::State::Answered, messageType);
    // Once the queue is empty again, the timer goes back to the 1000 ms idle interval instead of a
    // long per-length one.
    if (m_entries.empty())
        m_queueTimer->start(kIdleTickMs);
}

void TxQueue::ServiceQueue() {
    // The head is copied before it is removed, because the copy is what gets sent and requeued.
    const Entry head = QueuePeek();
    QueueRemoveHead();
    if (head.frame.isEmpty())
        return;
    // With no tries left, the entry is not appended again, so it leaves the queue for good.
    if (head.triesLeft <= 0) {
        const QString name =
            m_vehicleName ? m_vehicleName(head.unit) : QStringLiteral("ID ") + head.unit;
        notify(head, CommandState::State::NotResponding);
        m_notices.ShowOperatorMessage(name + kNotRespondingSuffix, QString());
        return;
    }
    // A failed write is not retried at once: it used up this try, and the
    // frame waits for its next turn like any other.
    Entry next = head;
    --next.triesLeft;
    // A missing writer counts as a failed write, so the try is still used up.
    const bool written = m_write && m_write(head.frame);
    // Once set, sent stays true, so a later failed write does not stop an answer from ending the
    // entry.
    next.sent = next.sent || written;
    m_entries.push_back(next);
    if (written)
        notify(next, CommandState::State::Sent);
    else
        notify(next, next.sent ? CommandState::State::Sent : CommandState::State::Queued, -1,
               QStringLiteral("Not written: the serial port failed"));
}

int TxQueue::tickIntervalMs() const {
    return m_queueTimer->interval();
}

int TxQueue::TickIntervalMs(int nextFree) {
    // The argument is the first free slot, so 2 means one pending entry, which is repeated every
    // 15000 ms.
    if (nextFree <= 1)
        return 1000;
    if (nextFree == 2)
        return 15000;
    if (nextFree == 3)
        return 12000;
    if (nextFree <= 6)
        return 9000;
    if (nextFree <= 10)
        return 7000;
    if (nextFree <= 20)
        return 5000;
    if (nextFree <= 30)
        return 4000;
    return 3000;
}

void TxQueue::onQueueTimer() {
    // The timer is re-armed before servicing, so the interval comes from the length seen before
    // the head is taken off and requeued.
    m_queueTimer->start(TickIntervalMs(QueueNextFree()));
    ServiceQueue();
}

void TxQueue::onWatchdog() {
    // Each 500 ms watchdog tick restarts the 1000 ms queue timer while nothing is pending, so that
    // timer does not reach its timeout then.
    if (QueueNextFree() == 1) {
        m_queueTimer->stop();
        m_queueTimer->start(kIdleTickMs);
    }
}

} // namespace mapvale
