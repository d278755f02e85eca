#pragma once

#include "core/Clock.h"
#include "events/CommandState.h"
#include "events/ReportSinks.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace mapvale {

// The transmit queue: every frame for a vehicle goes through it. It holds at
// most 500 entries (frame, addressed unit, tries left), sends one frame per
// tick of the queue timer (Timer2), and puts each sent frame back at the tail
// with one try less, so entries of different units take turns. An answer from
// a unit (QueueRemoveUnit, called by the report decoders) ends that unit's
// most recent entry that has been written to the line at least once: a
// report that arrives before the first send (a routine position report, say)
// cannot be an answer to a frame the unit has never heard, so that entry
// stays and is still sent. An entry whose tries have run out ends with the
// notice "<display name> Is Not Responding.".
//
// Each command queued through QueueCommand has an id and a life (see
// CommandState); every change of it goes to the state observer, so the
// front ends can show the operator what became of it.
//
// Timing. The queue timer chooses its next interval on every tick from the
// queue length (TickIntervalMs): a single pending command is repeated every
// 15 s, a long queue is worked off every 3 s. The idle watchdog (Timer7,
// 500 ms) restarts the queue timer at 1000 ms while the queue is empty, so it
// never fires then, and the first frame queued into an empty queue goes out
// 0.5 to 1 s later.
//
// Remote consoles. A command queued for another console (its owner, the
// remote console's name) counts against that console's share of the queue
// (setRemoteShare, entries per remote console): one remote console cannot
// fill the queue. The operator of this console is never refused because of
// remote consoles: with the queue full, the newest remote entry (one not
// yet sent, if there is one) is taken off, ending refused with
// kMadeRoomMessage, to make room for the operator's command.
//
// Invariants: entries stay in the order they were queued or requeued; the
// head (slot 1) is the next frame to send; there are never more than
// kCapacity entries. Everything runs on the one thread that owns the clock's
// timers, so there is no locking.
class TxQueue final : public QueueAnswerSink {
public:
    static constexpr int kCapacity = 500;
    static constexpr int kIdleTickMs = 1000;
    static constexpr int kWatchdogMs = 500;

    struct Entry {
        QByteArray frame; // empty: no entry
        QString unit;     // decimal unit ID without leading zeros
        int triesLeft = 0;
        bool sent = false; // written to the line at least once
        quint64 id = 0;    // 0: not a tracked command (QueueRequeue)
        QString kind;
        int tries = 0; // tries in all
        QString owner; // the remote console it was queued for; empty: this console's
    };

    // Writes one frame to the serial line exactly as given; false when the
    // write failed. Every byte the queue sends goes through it.
    using PortWriter = std::function<bool(const QByteArray&)>;
    // The operator's name for a unit: the vehicle's name, else "ID " + unit.
    using VehicleNameLookup = std::function<QString(const QString&)>;
    // The current Retry setting (repeats after the first send); read each
    // time a frame is queued, as the setup dialog can change it.
    using RetrySource = std::function<int()>;
    // Told every change of a command's state, as it happens.
    using StateObserver = std::function<void(const CommandState&)>;

    // Starts both timers: the queue timer at 1000 ms and the idle watchdog.
    TxQueue(Clock& clock, PortWriter write, AlarmSink& notices, VehicleNameLookup vehicleName,
            RetrySource retry);
    ~TxQueue() override;

    TxQueue(const TxQueue&) = delete;
    TxQueue& operator=(const TxQueue&) = delete;

    // Puts frame at the tail for unit with Retry + 1 tries (a negative Retry
    // counts as 0, so every queued frame is sent at least once). False when
    // the queue is full: the frame was not queued, and the front end tells
    // the operator kQueueFullMessage.
    [[nodiscard]] bool QueueAdd(const QByteArray& frame, const QString& unit);
    // QueueAdd for a command of the given kind: the new command's id, or
    // none when the queue is full (no id is used up then).
    // owner: the remote console the command is queued for (empty: this
    // console's operator); none also when the owner's share is used up.
    // tries: how many times it is sent (0: Retry + 1).
    std::optional<quint64> QueueCommand(const QByteArray& frame, const QString& unit,
                                        const QString& kind, const QString& owner = {},
                                        int tries = 0);
    // Entries each remote console may hold at once (at least 1).
    void setRemoteShare(int entries);
    int remoteShare() const { return m_remoteShare; }
    // Entries queued for this owner now.
    int ownedCount(const QString& owner) const;
    // A command the console refused before queuing: it gets an id of its
    // own and ends at once in the refused state with the refusal text.
    quint64 RefuseCommand(const QString& unit, const QString& kind, const QString& refusal);
    void setStateObserver(StateObserver observer) { m_observer = std::move(observer); }
    // Puts frame at the tail with the given tries left; false when full.
    bool QueueRequeue(const QByteArray& frame, const QString& unit, int triesLeft);
    // The head entry; an entry with an empty frame when the queue is empty.
    Entry QueuePeek() const;
    // Drops the head entry; the others move up one place.
    void QueueRemoveHead();
    // The number of the first free slot: 1 when empty, 501 when full. The
    // number of pending entries is this minus 1.
    int QueueNextFree() const;
    // The unit answered with a report of messageType: removes its most
    // recently queued entry that has been sent (searching from the tail);
    // nothing when it has none. A queue left empty has its timer restarted
    // at 1000 ms.
    void QueueRemoveUnit(const QString& unit, int messageType) override;
    // One service step: takes the head off; with tries left, writes it (a
    // failed write still counts as a try) and requeues it with one try
    // less; with none left, shows the not-responding notice instead.
    void ServiceQueue();

    int pendingCount() const { return static_cast<int>(m_entries.size()); }
    // Every pending entry, head first.
    const std::deque<Entry>& pendingEntries() const { return m_entries; }
    // The queue timer's current interval, in ms.
    int tickIntervalMs() const;

    // The queue timer's next interval, chosen from QueueNextFree():
    // 1 -> 1 s, 2 -> 15 s, 3 -> 12 s, 4-6 -> 9 s, 7-10 -> 7 s, 11-20 -> 5 s,
    // 21-30 -> 4 s, 31 and more -> 3 s.
    static int TickIntervalMs(int nextFree);

    // For the front ends, when QueueAdd refuses a frame.
    inline static const QString kQueueFullMessage =
        QStringLiteral("Transmit Queue Full.  Command Not Sent.");
    inline static const QString kMadeRoomMessage =
        QStringLiteral("Taken off the queue to make room for the operator's command");
    inline static const QString kNotRespondingSuffix = QStringLiteral(" Is Not Responding.");

private:
    void onQueueTimer();
    // Takes the newest remote entry off to make room; false when none.
    bool evictRemoteEntry();
    void onWatchdog();
    void notify(const Entry& entry, CommandState::State state, int answeredBy = -1,
                const QString& text = {});

    Clock& m_clock;
    PortWriter m_write;
    AlarmSink& m_notices;
    VehicleNameLookup m_vehicleName;
    RetrySource m_retry;
    StateObserver m_observer;
    quint64 m_lastId = 0;
    int m_remoteShare = kCapacity;
    std::deque<Entry> m_entries;
    std::unique_ptr<Timer> m_queueTimer; // Timer2
    std::unique_ptr<Timer> m_watchdog;   // Timer7
};

} // namespace mapvale
