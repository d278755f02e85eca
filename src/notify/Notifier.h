#pragma once

#include "core/Clock.h"
#include "notify/NotifyQueue.h"
#include "notify/NotifySenders.h"
#include "notify/NotifySettings.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <deque>
#include <memory>
#include <vector>

namespace mapvale {

class NotifyQueueWriter;

// Sends word of alarms through the configured channels (web hook, e-mail):
// one delivery per alarm and channel, never two for one alarm (its key), a
// bounded queue kept in a file so that a restart sends what was waiting,
// and tries again with growing waits on the clock's timers. A notification
// that cannot be delivered is said once, after its last try or at once
// when the receiver refused it (undeliverable()).
class Notifier final : public QObject {
    Q_OBJECT
public:
    // The queue file is read now; one that does not read is set aside
    // beside it and startProblem() says so. Deliveries kept from the last
    // run go out at once.
    Notifier(const NotifySettings& settings, Clock& clock, const QString& queueFile,
             QObject* parent = nullptr);
    ~Notifier() override;

    // Queues the alarm on each configured channel. False when its key was
    // queued before (sent, given up or waiting) or no channel is on.
    bool notify(const NotifyAlarm& alarm);

    // Deliveries waiting (in flight included).
    int pending() const { return int(m_queue.size()); }
    // What went wrong with the queue file at start; empty when nothing.
    const QString& startProblem() const { return m_startProblem; }

signals:
    void delivered(const QString& key, const QString& channel);
    // A try failed; the next is due in delayMs.
    void retrying(const QString& key, const QString& channel, const QString& reason,
                  qint64 delayMs);
    // For the dispatcher: which alarm, which channel, why; never a secret.
    void undeliverable(const QString& text);

private:
    NotifySender* sender(NotifyChannel channel) const;
    void remember(const QString& key);
    void enqueue(NotifyDelivery delivery);
    void pump();
    void start(NotifyDelivery& delivery);
    void finished(const QString& key, NotifyChannel channel, const NotifyResult& result);
    NotifyQueueFile contents() const;
    void save();

    NotifySettings m_settings;
    Clock& m_clock;
    QString m_queueFile;
    QString m_startProblem;
    std::unique_ptr<WebhookSender> m_webhook;
    std::unique_ptr<MailSender> m_mail;
    std::vector<NotifyDelivery> m_queue;
    std::deque<QString> m_keys;
    QSet<QString> m_keySet;
    std::unique_ptr<Timer> m_timer;
    QThread m_writerThread;
    NotifyQueueWriter* m_writer = nullptr;
    bool m_savePending = false;
};

// Writes the queue file on its own thread (QSaveFile: all or nothing).
class NotifyQueueWriter final : public QObject {
    Q_OBJECT
public:
    static bool save(const QString& path, const QByteArray& bytes, QString* error);
    void write(const QString& path, const QByteArray& bytes);
};

} // namespace mapvale
