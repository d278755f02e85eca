/*
 * Implements the two channels that deliver a queued alarm, each reporting one NotifyResult through
 * a callback. The web hook sender posts the alarm's JSON with an HMAC-SHA256 signature and its key
 * as a header, and sorts HTTP answers into delivered, retry or give up. The mail sender builds the
 * message on the caller's thread and runs a libcurl SMTP transfer on a one-thread pool. A future
 * watcher brings the result back to the sender's thread, and a shared flag lets the destructor end
 * a transfer early. Each sender holds one pending callback, so only one send per sender may be
 * under way.
 */
#include "notify/NotifySenders.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace mapvale {

// ---- web hook ----

WebhookSender::WebhookSender(const NotifySettings& settings, QObject* parent)
    : QObject(parent), m_url(settings.webhookUrl), m_secret(settings.webhookSecret),
      m_timeoutMs(settings.timeoutSeconds * 1000), m_caFile(settings.caFile),
      m_network(new QNetworkAccessManager(this)) {}

WebhookSender::~WebhookSender() {
    // Disconnects first: abort() emits finished, and onFinished would otherwise call back into a
    // notifier that is being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
}

QString WebhookSender::target() const {
    // The URL is passed through NotifySettings::describe, as in the error text below, never
    // printed as it stands.
    return QStringLiteral("the web hook %1").arg(NotifySettings::describe(m_url));
}

QByteArray WebhookSender::signature(const QByteArray& body, const QByteArray& secret) {
    // A hex HMAC-SHA256 of the exact body bytes under the shared secret, so a receiver can
    // recompute it over what it got.
    return "sha256=" +
           QMessageAuthenticationCode::hash(body, secret, QCryptographicHash::Sha256).toHex();
}

void WebhookSender::send(const NotifyAlarm& alarm, Done done) {
    m_done = std::move(done);
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArrayLiteral("Mapvale/" MAPVALE_VERSION));
    // Signs the very bytes posted below, alarm.json, so the signature matches the body.
    request.setRawHeader("X-Mapvale-Signature", signature(alarm.json, m_secret));
    request.setRawHeader("X-Mapvale-Delivery", alarm.key.toUtf8());
    // When this fires, the reply ends with OperationCanceledError, which onFinished reports as a
    // timeout.
    request.setTransferTimeout(m_timeoutMs);
    // A redirect would take the signed alarm somewhere not configured.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (!m_caFile.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Adds the file's certificates to the default set of authorities; it does not replace
        // them.
        ssl.addCaCertificates(QSslCertificate::fromPath(m_caFile));
        request.setSslConfiguration(ssl);
    }
    m_reply = m_network->post(request, alarm.json);
    connect(m_reply, &QNetworkReply::finished, this, &WebhookSender::onFinished);
}

void WebhookSender::onFinished() {
    // m_reply is cleared first, so the destructor never touches a reply already handed to
    // deleteLater.
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    // The status is invalid when no HTTP answer came, such as a failed connection, a TLS failure
    // or a timeout.
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    NotifyResult result;
    if (statusValue.isValid()) {
        const int status = statusValue.toInt();
        const QString phrase =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().left(80);
        result.reason = QStringLiteral("it answered HTTP %1 %2").arg(status).arg(phrase).trimmed();
        // Example: 204 is delivered; 408, 429 and 503 are retried; 301 (redirects are not
        // followed), 400 and 404 give up.
        if (status >= 200 && status < 300)
            result.outcome = NotifyResult::Outcome::Delivered;
        else if (status == 408 || status == 429 || status >= 500)
            result.outcome = NotifyResult::Outcome::Retry;
        else
            result.outcome = NotifyResult::Outcome::GiveUp;
    } else {
        // The network's own words, without the address (its path may hold a
        // token of the receiver's).
        QString why = reply->errorString();
        // Both the encoded and the plain form of the URL are replaced, since the error text may
        // hold either.
        why.replace(m_url.toString(QUrl::FullyEncoded), NotifySettings::describe(m_url));
        why.replace(m_url.toString(), NotifySettings::describe(m_url));
        if (reply->error() == QNetworkReply::OperationCanceledError)
            why = QStringLiteral("no answer within %1 s").arg(m_timeoutMs / 1000);
        result.reason = why;
        result.outcome = NotifyResult::Outcome::Retry;
    }
    // m_done is moved out before it is called: the callback leads through pump() to another
    // send(), which assigns m_done while this callback is still running.
    if (Done done = std::move(m_done))
        done(result);
}

// ---- e-mail ----

struct MailSender::Job {
    // Everything the worker thread needs is copied into plain bytes, so run() reads no settings or
    // Qt objects shared with the main thread.
    QByteArray url;
    QByteArray username;
    QByteArray password;
    QByteArray caFile;
    QByteArray from;
    QList<QByteArray> to;
    QByteArray message;
    bool plain = false;
    long timeoutMs = 30000;
};

namespace {

struct MailReadState {
    const QByteArray* message = nullptr;
    qsizetype offset = 0;
};

// libcurl pulls the message in chunks of at most size*count bytes; returning 0 once offset reaches
// the end ends the upload.
size_t mailReadCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* state = static_cast<MailReadState*>(user);
    const qsizetype room = qsizetype(size * count);
    const qsizetype left = state->message->size() - state->offset;
    const qsizetype n = std::min(room, left);
    if (n > 0)
        std::memcpy(buffer, state->message->constData() + state->offset, size_t(n));
    state->offset += n;
    return size_t(n);
}

// A non-zero return makes libcurl abort the transfer; the flag is set only by the destructor.
int mailProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic_bool*>(user)->load() ? 1 : 0;
}

std::once_flag mailCurlInit;

} // namespace

MailSender::MailSender(const NotifySettings& settings, Clock& clock, QObject* parent)
    : QObject(parent), m_settings(settings), m_clock(clock),
      m_cancel(std::make_shared<std::atomic_bool>(false)) {
    // libcurl's global setup runs once per process, before the first easy handle is made.
    std::call_once(mailCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // A single thread sends at most one mail at a time, matching the one future m_watcher watches.
    m_pool.setMaxThreadCount(1);
    connect(&m_watcher, &QFutureWatcher<NotifyResult>::finished, this, [this] {
        // The finished signal is delivered on this object's thread, so the callback runs where the
        // Notifier lives.
        const NotifyResult result = m_watcher.result();
        if (Done done = std::move(m_done))
            done(result);
    });
}

MailSender::~MailSender() {
    // The try under way ends at its next progress check.
    m_cancel->store(true);
    // Disconnects so no late result calls back, then waits so run() has returned before the pool
    // and watcher members are destroyed.
    m_watcher.disconnect(this);
    m_watcher.waitForFinished();
}

QString MailSender::target() const {
    return QStringLiteral("e-mail through %1").arg(NotifySettings::describe(m_settings.smtpUrl));
}

QByteArray MailSender::headerText(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text)
        clean.append(c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator ||
                             c == QChar::ParagraphSeparator
                         ? QChar(u' ')
                         : c);
    clean = clean.simplified();
    bool ascii = true;
    for (const QChar c : clean)
        ascii = ascii && c.unicode() < 0x7f;
    // ASCII up to 900 characters is sent as it stands; anything else is cut to 900 characters and
    // sent as RFC 2047 encoded words.
    if (ascii && clean.size() <= 900)
        return clean.toLatin1();
    // Encoded words of at most 45 bytes of UTF-8 each, never splitting a
    // character, on folded lines.
    const QByteArray utf8 = clean.left(900).toUtf8();
    QByteArray out;
    qsizetype start = 0;
    while (start < utf8.size()) {
        // 45 bytes make 60 base64 characters, a 72-character word with its markers. If byte 45 is
        // a continuation byte (10xxxxxx), end steps back to the character's lead byte. Example: a
        // two-byte character at bytes 44 and 45 ends this word after byte 43.
        qsizetype end = std::min(start + 45, utf8.size());
        while (end < utf8.size() && end > start && (quint8(utf8.at(end)) & 0xC0) == 0x80)
            --end;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + utf8.mid(start, end - start).toBase64() + "?=";
        start = end;
    }
    return out;
}

QByteArray MailSender::message(const NotifyAlarm& alarm, const QString& from, const QStringList& to,
                               const QDateTime& now) {
    // The C locale gives English day and month names, as the Date header format expects.
    const QLocale c = QLocale::c();
    const QDateTime utc = now.toUTC();
    QByteArray m;
    m += "Date: " + c.toString(utc, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() +
         " +0000\r\n";
    m += "From: " + headerText(from) + "\r\n";
    m += "To: " + headerText(to.join(QStringLiteral(", "))) + "\r\n";
    m += "Subject: " + headerText(QStringLiteral("Mapvale alarm: ") + alarm.text) + "\r\n";
    // Taken from the key's SHA-256, the first 16 bytes in hex, so every try of one alarm carries
    // the same Message-ID.
    m += "Message-ID: <" +
         QCryptographicHash::hash(alarm.key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32) +
         "@mapvale.invalid>\r\n";
    m += "X-Mapvale-Delivery: " + headerText(alarm.key) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=utf-8\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n";
    m += "\r\n";
    QString body = alarm.text + u'\n';
    if (!alarm.unit.isEmpty())
        body += QStringLiteral("Vehicle: %1\n").arg(alarm.unit);
    if (alarm.time.isValid())
        body += QStringLiteral("Time: %1\n").arg(alarm.time.toString(Qt::ISODate));
    body += QStringLiteral("Alarm: %1\n\n").arg(alarm.kind);
    body += QString::fromUtf8(QJsonDocument::fromJson(alarm.json).toJson(QJsonDocument::Indented));
    // CRLF line ends only: a lone CR or LF in the text becomes one.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(u'\r', u'\n');
    m += body.toUtf8().replace("\n", "\r\n");
    if (!m.endsWith("\r\n"))
        m += "\r\n";
    return m;
}

void MailSender::send(const NotifyAlarm& alarm, Done done) {
    m_done = std::move(done);
    Job job;
    job.url = m_settings.smtpUrl.toString(QUrl::FullyEncoded).toUtf8();
    job.username = m_settings.smtpUsername.toUtf8();
    job.password = m_settings.smtpPassword.toUtf8();
    job.caFile = m_settings.caFile.toLocal8Bit();
    // Angle brackets put the addresses in the form SMTP's MAIL FROM and RCPT TO commands use.
    job.from = '<' + m_settings.from.toUtf8() + '>';
    for (const QString& address : m_settings.to)
        job.to.append('<' + address.toUtf8() + '>');
    // The message is built here, on the caller's thread, with the clock's time, so the worker only
    // sends bytes.
    job.message = message(alarm, m_settings.from, m_settings.to, m_clock.currentDateTime());
    job.plain = m_settings.smtpPlain();
    job.timeoutMs = long(m_settings.timeoutSeconds) * 1000;
    // Job and the cancel pointer are copied into the task, so the flag stays alive while run()
    // uses it.
    m_watcher.setFuture(QtConcurrent::run(&m_pool, &MailSender::run, job, m_cancel));
}

NotifyResult MailSender::run(const Job& job, const std::shared_ptr<std::atomic_bool>& cancel) {
    NotifyResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.reason = QStringLiteral("the mail library could not start");
        return result;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    MailReadState read{&job.message, 0};
    curl_slist* recipients = nullptr;
    for (const QByteArray& address : job.to)
        recipients = curl_slist_append(recipients, address.constData());
    curl_easy_setopt(curl, CURLOPT_URL, job.url.constData());
    // Only smtp and smtps are allowed, so a URL with any other scheme fails instead of being
    // followed.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Stops libcurl from using signals, which a program with several threads needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     job.plain ? long(CURLUSESSL_NONE) : long(CURLUSESSL_ALL));
    if (!job.caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, job.caFile.constData());
    if (!job.username.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, job.username.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, job.password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, job.from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &mailReadCallback);
    curl_easy_setopt(curl, CURLOPT_READDATA, &read);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Connect and whole-transfer timeouts share one value, so no stage can hang past it.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, job.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, job.timeoutMs);
    // Progress reporting must be on, or libcurl never calls the cancel check.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &mailProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel.get());

    const CURLcode code = curl_easy_perform(curl);
    long response = 0;
    // The last SMTP reply code, which stays 0 when no server answered.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);

    if (code == CURLE_OK) {
        result.outcome = NotifyResult::Outcome::Delivered;
        return result;
    }
    const QString words =
        QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)).trimmed();
    result.reason = response > 0
                        ? QStringLiteral("the server answered %1 (%2)").arg(response).arg(words)
                        : words;
    // Retrying cannot fix a refused login, a server without TLS, or a 5xx reply. Example: 550
    // gives up, while 451 or a lost connection is tried again.
    if (code == CURLE_LOGIN_DENIED) {
        result.outcome = NotifyResult::Outcome::GiveUp;
        result.reason = QStringLiteral("the server refused the login (check Notify/SmtpUsername "
                                       "and the password file)");
    } else if (code == CURLE_USE_SSL_FAILED) {
        result.outcome = NotifyResult::Outcome::GiveUp;
        result.reason = QStringLiteral("the server offers no TLS (STARTTLS); use smtps:// or a "
                                       "server that does");
    } else if (response >= 500 && response < 600) {
        result.outcome = NotifyResult::Outcome::GiveUp;
    } else {
        result.outcome = NotifyResult::Outcome::Retry;
    }
    return result;
}

} // namespace mapvale
