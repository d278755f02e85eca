#pragma once

#include "core/Clock.h"
#include "notify/NotifyQueue.h"
#include "notify/NotifySettings.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace mapvale {

// What one try came to.
struct NotifyResult {
    enum class Outcome { Delivered, Retry, GiveUp };
    Outcome outcome = Outcome::Retry;
    // Why it failed, for the log and the dispatcher; never a secret.
    QString reason;
};

// One channel: sends one notification at a time and calls back on the
// thread that called send(). Destroying it drops the try under way without
// a call back.
class NotifySender {
public:
    using Done = std::function<void(const NotifyResult&)>;
    virtual ~NotifySender() = default;
    virtual void send(const NotifyAlarm& alarm, Done done) = 0;
    // Where it sends to, for messages ("the web hook https://host:443").
    virtual QString target() const = 0;
};

// HTTP POST of the alarm's JSON, signed:
//   X-Mapvale-Signature: sha256=<hex HMAC-SHA256 of the body with the secret>
//   X-Mapvale-Delivery: <the alarm's key>
// 2xx is delivered; 408, 429, 5xx and network failures are tried again; any
// other answer gives up at once.
class WebhookSender final : public QObject, public NotifySender {
    Q_OBJECT
public:
    explicit WebhookSender(const NotifySettings& settings, QObject* parent = nullptr);
    ~WebhookSender() override;

    void send(const NotifyAlarm& alarm, Done done) override;
    QString target() const override;

    // The signature header's value for body.
    static QByteArray signature(const QByteArray& body, const QByteArray& secret);

private:
    void onFinished();

    QUrl m_url;
    QByteArray m_secret;
    int m_timeoutMs;
    QString m_caFile;
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    Done m_done;
};

// E-mail through libcurl's SMTP client, on a worker thread: TLS (smtps://,
// or STARTTLS required on smtp://), the login when one is set. 5xx answers
// and a refused login give up at once; anything else is tried again.
class MailSender final : public QObject, public NotifySender {
    Q_OBJECT
public:
    MailSender(const NotifySettings& settings, Clock& clock, QObject* parent = nullptr);
    ~MailSender() override;

    void send(const NotifyAlarm& alarm, Done done) override;
    QString target() const override;

    // The message as sent: headers that no alarm text can break (line ends
    // and control characters become spaces, non-ASCII is encoded), the
    // alarm's text, vehicle and time, and its JSON. CRLF line ends.
    static QByteArray message(const NotifyAlarm& alarm, const QString& from, const QStringList& to,
                              const QDateTime& now);
    // One header value safe to write: no line ends, no control characters;
    // RFC 2047 encoded words when it is not plain ASCII.
    static QByteArray headerText(const QString& text);

private:
    struct Job;
    static NotifyResult run(const Job& job, const std::shared_ptr<std::atomic_bool>& cancel);

    NotifySettings m_settings;
    Clock& m_clock;
    // A thread of its own: a slow mail server holds up no one else's work.
    QThreadPool m_pool;
    QFutureWatcher<NotifyResult> m_watcher;
    std::shared_ptr<std::atomic_bool> m_cancel;
    Done m_done;
};

} // namespace mapvale
