/*
 * Keeps a bounded queue of alarm deliveries, one per alarm and configured channel, and refuses an
 * alarm whose key it has seen. Keys live in a first-in-first-out list that drops the oldest beyond
 * a limit. The constructor reloads the queue file; one that does not read is renamed aside. pump()
 * starts at most one delivery per channel, emergencies first, and arms a single timer for the next
 * due try. finished() removes, reschedules or gives up the delivery, then saves and pumps again.
 * save() gathers the changes of one event-loop turn, serialises them on this thread and hands the
 * bytes to a writer thread.
 */
#include "notify/Notifier.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <algorithm>

namespace mapvale {

Q_LOGGING_CATEGORY(lcNotify, "mapvale.notify")

bool NotifyQueueWriter::save(const QString& path, const QByteArray& bytes, QString* error) {
    // The folder is made first so a fresh data directory can take the file; mkpath's own result is
    // not checked, and a failure shows up in open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write or a failed commit leaves the previous queue file whole; any of the three failing
    // reports the file's error string.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Runs on the writer thread. A failure is only logged: the queue in memory is untouched, and the
// next save writes the whole contents again.
void NotifyQueueWriter::write(const QString& path, const QByteArray& bytes) {
    QString error;
    if (!save(path, bytes, &error))
        qCWarning(lcNotify) << "cannot write the notification queue" << path << ":" << error;
}

Notifier::Notifier(const NotifySettings& settings, Clock& clock, const QString& queueFile,
                   QObject* parent)
    : QObject(parent), m_settings(settings), m_clock(clock), m_queueFile(queueFile),
      m_timer(clock.createTimer()) {
    // Only enabled channels get a sender; sender() returns null for the others, and notify and
    // pump skip those channels.
    if (m_settings.webhookEnabled())
        m_webhook = std::make_unique<WebhookSender>(m_settings);
    if (m_settings.mailEnabled())
        m_mail = std::make_unique<MailSender>(m_settings, m_clock);
    // One timer serves the whole queue; pump() rearms it for the earliest due time in the future.
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { pump(); });

    QFile file(m_queueFile);
    if (file.exists()) {
        QString error;
        std::optional<NotifyQueueFile> kept;
        if (!file.open(QIODevice::ReadOnly))
            error = file.errorString();
        else if (file.size() > qint64(NotifyQueueFile::kMaxDeliveries) *
                                   (NotifyQueueFile::kMaxJsonBytes + 8 * 1024))
            error = QStringLiteral("too large");
        else
            kept = NotifyQueueFile::read(file.readAll(), &error);
        file.close();
        if (kept) {
            // Keys are remembered in file order, oldest first, so trimming in remember() drops the
            // same keys it would have dropped before the restart.
            for (const QString& key : kept->keys)
                remember(key);
            for (NotifyDelivery& d : kept->deliveries) {
                // A kept delivery's key is remembered as well, so notify() refuses that alarm even
                // when the key list lacks it.
                remember(d.alarm.key);
                // Due times were the previous run's monotonic milliseconds and mean nothing now,
                // and a try in flight at shutdown has no result. Both are reset so every kept
                // delivery is due at once, with its count of tries kept.
                d.dueMs = m_clock.monotonicMs();
                d.inFlight = false;
                // A channel switched off since the last run has no sender, so its kept deliveries
                // are dropped with a warning.
                if (sender(d.channel))
                    m_queue.push_back(std::move(d));
                else
                    qCWarning(lcNotify).noquote()
                        << QStringLiteral("dropped the kept %1 notification of %2: that channel "
                                          "is no longer configured")
                               .arg(notifyChannelName(d.channel), d.alarm.key);
            }
            if (!m_queue.empty())
                qCInfo(lcNotify) << m_queue.size() << "notifications kept from the last run";
        } else {
            // The unreadable file is moved aside under a name ending in the UTC time of this
            // start, so it stays available to look at and the next save starts a new file.
            const QString aside =
                m_queueFile + QStringLiteral(".unreadable-") +
                QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            QFile::rename(m_queueFile, aside);
            m_startProblem =
                QStringLiteral("The notification queue %1 could not be read (%2) and was set "
                               "aside as %3. Notifications waiting before the restart may not be "
                               "sent: check the alarms of that time by hand.")
                    .arg(m_queueFile, error, aside);
            qCWarning(lcNotify).noquote() << m_startProblem;
        }
    }

    // The writer is created without a parent and lives on its own thread. The finished connection
    // deletes it there, so m_writer is never deleted directly.
    m_writer = new NotifyQueueWriter;
    m_writer->moveToThread(&m_writerThread);
    connect(&m_writerThread, &QThread::finished, m_writer, &QObject::deleteLater);
    m_writerThread.setObjectName(QStringLiteral("notify-queue"));
    m_writerThread.start();
    // Kept deliveries were all made due now, so this first pump starts them.
    pump();
}

Notifier::~Notifier() {
    // Order matters. The timer and senders go first, so no try can complete and call back during
    // teardown. The writer thread is then stopped and joined, so no queued write can overlap the
    // synchronous save below.
    m_timer->stop();
    m_webhook.reset();
    m_mail.reset();
    m_writerThread.quit();
    m_writerThread.wait();
    // The last word, written here so that nothing queued for the writer
    // thread is lost; tries under way count as not made.
    if (!m_queueFile.isEmpty()) {
        QString error;
        NotifyQueueFile file = contents();
        if (!NotifyQueueWriter::save(m_queueFile, file.write(), &error))
            qCWarning(lcNotify) << "cannot write the notification queue" << m_queueFile << ":"
                                << error;
    }
}

// Any channel other than Webhook maps to the mail sender; the result is null when that channel is
// not configured.
NotifySender* Notifier::sender(NotifyChannel channel) const {
    return channel == NotifyChannel::Webhook ? static_cast<NotifySender*>(m_webhook.get())
                                             : static_cast<NotifySender*>(m_mail.get());
}

// Two containers are kept in step: m_keys holds age order, m_keySet gives fast lookup. Example:
// with 5000 keys held, a new key makes 5001, and the oldest is removed from both, so that old
// alarm would be accepted again.
void Notifier::remember(const QString& key) {
    if (m_keySet.contains(key))
        return;
    m_keys.push_back(key);
    m_keySet.insert(key);
    while (int(m_keys.size()) > NotifyQueueFile::kMaxKeys) {
        const QString oldest = m_keys.front();
        m_keys.pop_front();
        m_keySet.remove(oldest);
    }
}

bool Notifier::notify(const NotifyAlarm& alarm) {
    // An empty key cannot be deduplicated, so such an alarm is refused. A known key means the
    // alarm was queued before, in this run or a kept one.
    if (alarm.key.isEmpty() || m_keySet.contains(alarm.key))
        return false;
    // Checked before remember(), so an alarm arriving while no channel is on is not marked as
    // handled.
    if (!m_webhook && !m_mail)
        return false;
    remember(alarm.key);
    // With both channels on, one alarm makes two deliveries that share a key; finished() tells
    // them apart by channel.
    for (NotifyChannel channel : {NotifyChannel::Webhook, NotifyChannel::Mail}) {
        if (!sender(channel))
            continue;
        NotifyDelivery d;
        d.alarm = alarm;
        d.channel = channel;
        d.dueMs = m_clock.monotonicMs();
        enqueue(std::move(d));
    }
    // save() only schedules the file write for a later turn of the event loop, while pump() starts
    // the sends at once.
    save();
    pump();
    return true;
}

void Notifier::enqueue(NotifyDelivery delivery) {
    // At the limit, one waiting delivery makes room. In-flight ones are never chosen, because
    // their results must still find them in finished().
    if (int(m_queue.size()) >= NotifyQueueFile::kMaxDeliveries) {
        // The oldest that is not an emergency goes first, then the oldest.
        auto victim = std::find_if(m_queue.begin(), m_queue.end(), [](const NotifyDelivery& d) {
            return !d.inFlight && !d.alarm.emergency;
        });
        if (victim == m_queue.end())
            victim = std::find_if(m_queue.begin(), m_queue.end(),
                                  [](const NotifyDelivery& d) { return !d.inFlight; });
        if (victim != m_queue.end()) {
            qCWarning(lcNotify).noquote()
                << "the notification queue is full: dropped the"
                << notifyChannelName(victim->channel) << "notification of" << victim->alarm.key;
            m_queue.erase(victim);
        }
    }
    m_queue.push_back(std::move(delivery));
}

// Allows at most one delivery in flight per channel: a busy channel is skipped, otherwise the due
// delivery chosen below is started.
void Notifier::pump() {
    const qint64 now = m_clock.monotonicMs();
    for (NotifyChannel channel : {NotifyChannel::Webhook, NotifyChannel::Mail}) {
        if (!sender(channel))
            continue;
        const bool busy = std::any_of(m_queue.begin(), m_queue.end(), [&](const NotifyDelivery& d) {
            return d.channel == channel && d.inFlight;
        });
        if (busy)
            continue;
        // Emergencies first, then the oldest due.
        NotifyDelivery* next = nullptr;
        // The queue is in arrival order, so the first due match is the oldest. It is replaced only
        // by the first due emergency. Example: due [A, E1, E2], with E1 and E2 emergencies, picks
        // E1.
        for (NotifyDelivery& d : m_queue)
            if (d.channel == channel && d.dueMs <= now &&
                (!next || (d.alarm.emergency && !next->alarm.emergency)))
                next = &d;
        if (next)
            start(*next);
    }
    // The next try that falls due while its channel is free.
    qint64 nextDue = -1;
    // Only waiting tries in the future arm the timer. An overdue one on a busy channel is started
    // by the pump() that follows its channel's finished().
    for (const NotifyDelivery& d : m_queue)
        if (!d.inFlight && d.dueMs > now && (nextDue < 0 || d.dueMs < nextDue))
            nextDue = d.dueMs;
    if (nextDue >= 0)
        m_timer->start(int(std::min<qint64>(nextDue - now, 24LL * 3600 * 1000)));
    else
        m_timer->stop();
}

void Notifier::start(NotifyDelivery& delivery) {
    delivery.inFlight = true;
    // Key and channel are captured by value, not the delivery: the vector may reallocate or erase
    // before the answer comes, so finished() finds the delivery again.
    const QString key = delivery.alarm.key;
    const NotifyChannel channel = delivery.channel;
    sender(channel)->send(delivery.alarm, [this, key, channel](const NotifyResult& result) {
        finished(key, channel, result);
    });
}

void Notifier::finished(const QString& key, NotifyChannel channel, const NotifyResult& result) {
    const auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const NotifyDelivery& d) {
        return d.alarm.key == key && d.channel == channel;
    });
    // A result for a delivery that is no longer queued is ignored.
    if (it == m_queue.end())
        return;
    NotifyDelivery& d = *it;
    d.inFlight = false;
    const QString target = sender(channel)->target();
    if (result.outcome == NotifyResult::Outcome::Delivered) {
        qCInfo(lcNotify).noquote() << "notified" << target << "of" << key;
        m_queue.erase(it);
        emit delivered(key, notifyChannelName(channel));
    } else {
        ++d.tries;
        // GiveUp ends the delivery at once; otherwise the configured count of tries bounds it.
        // Example: with tries set to 3, the third failed Retry makes d.tries 3, and the delivery
        // is given up.
        const bool last =
            result.outcome == NotifyResult::Outcome::GiveUp || d.tries >= m_settings.tries;
        if (last) {
            const bool refused = result.outcome == NotifyResult::Outcome::GiveUp;
            const QString vehicle = d.alarm.unit.isEmpty()
                                        ? QString()
                                        : QStringLiteral(" (vehicle %1)").arg(d.alarm.unit);
            const QString how = refused ? QStringLiteral("refused, not tried again")
                                        : QStringLiteral("gave up after %1 tries").arg(d.tries);
            // The alarm text is cut to 200 characters here; the reason goes in as the sender gave
            // it.
            const QString text =
                QStringLiteral("The alarm \"%1\"%2 could not be sent to %3 (%4): %5. Tell "
                               "whoever should have been told, and check the Notify settings "
                               "and the receiver.")
                    .arg(d.alarm.text.left(200), vehicle, target, how, result.reason);
            qCWarning(lcNotify).noquote()
                << QStringLiteral("gave up notifying %1 of %2: %3").arg(target, key, result.reason);
            m_queue.erase(it);
            emit undeliverable(text);
        } else {
            // The delay is looked up by the number of failures so far and measured from now. The
            // log shows whole seconds, e.g. 1500 ms is logged as 1 s.
            const qint64 delay = m_settings.retryDelayMs(d.tries);
            d.dueMs = m_clock.monotonicMs() + delay;
            qCInfo(lcNotify).noquote()
                << QStringLiteral("notifying %1 of %2 failed (%3); trying again in %4 s")
                       .arg(target, key, result.reason)
                       .arg(delay / 1000);
            emit retrying(key, notifyChannelName(channel), result.reason, delay);
        }
    }
    // Both outcomes change the queue, so it is saved, and pump() then starts the next delivery on
    // the channel just freed.
    save();
    pump();
}

NotifyQueueFile Notifier::contents() const {
    NotifyQueueFile file;
    // A snapshot in queue order with keys oldest first; write() stores neither dueMs nor inFlight.
    file.deliveries = m_queue;
    for (const QString& key : m_keys)
        file.keys.append(key);
    return file;
}

void Notifier::save() {
    // Once per turn of the event loop, however many changes it brought.
    if (m_queueFile.isEmpty() || !m_writer || m_savePending)
        return;
    // m_savePending stays true until the queued lambda runs; later calls in the same turn return
    // early, and that one lambda serialises the state as it then stands, all those changes
    // included.
    m_savePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before posting, so a change made while the writer works schedules another
            // save.
            m_savePending = false;
            QMetaObject::invokeMethod(
                m_writer,
                [writer = m_writer, path = m_queueFile, bytes = contents().write()] {
                    writer->write(path, bytes);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace mapvale
