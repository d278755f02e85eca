/*
 * Drives a headless chromium through a chromedriver child process, using the WebDriver protocol
 * over loopback HTTP. start() takes a free port, launches the driver, polls /status until it is
 * ready, then opens a session whose path prefixes every later request. Every request goes through
 * call(), which sends JSON, waits up to a minute and hands back the answer's "value" member, or
 * nullopt with m_error set. The destructor ends the session before it stops the driver.
 */
#include "support/WebDriver.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>

namespace mapvale::test {

namespace {
const QString kChromium = QStringLiteral("/usr/bin/chromium");
const QString kChromedriver = QStringLiteral("/usr/bin/chromedriver");
// The W3C name of an element's id in the protocol's answers.
const QString kElement = QStringLiteral("element-6066-11e4-a52e-4f735466cecf");
} // namespace

WebDriver::WebDriver() = default;

// The session is deleted while the driver still runs, so the driver can close the browser it
// started; if start() failed before a session existed, m_session is empty and no request is sent.
WebDriver::~WebDriver() {
    if (!m_session.isEmpty())
        call("DELETE", m_session);
    if (m_driver.state() != QProcess::NotRunning) {
        m_driver.terminate();
        // The driver gets five seconds to exit on terminate(); only then is it killed, with
        // another bounded wait.
        if (!m_driver.waitForFinished(5000)) {
            m_driver.kill();
            m_driver.waitForFinished(5000);
        }
    }
}

bool WebDriver::available() {
    return QFileInfo(kChromium).isExecutable() && QFileInfo(kChromedriver).isExecutable();
}

// GET and DELETE carry no body; other methods send the body as compact JSON. qWaitFor keeps the
// event loop turning, which the reply needs in order to finish.
std::optional<QJsonValue> WebDriver::call(const QByteArray& method, const QString& path,
                                          const QJsonObject& body) {
    QNetworkRequest request(QUrl(m_base + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = m_network.sendCustomRequest(
        request, method,
        method == "GET" || method == "DELETE" ? QByteArray()
                                              : QJsonDocument(body).toJson(QJsonDocument::Compact));
    // After 60 s with no answer, the request is aborted and reported as "no answer".
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 60000)) {
        reply->abort();
        reply->deleteLater();
        m_error = QStringLiteral("%1 %2: no answer").arg(QString::fromLatin1(method), path);
        return std::nullopt;
    }
    // The body is read before the error is checked, because a protocol error puts its "message"
    // inside "value". A body that is not a JSON object reads as an empty object, so "value" comes
    // back undefined.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    const QJsonValue value = answer.value(QStringLiteral("value"));
    if (!ok) {
        m_error = QStringLiteral("%1 %2: %3")
                      .arg(QString::fromLatin1(method), path,
                           value.toObject().value(QStringLiteral("message")).toString());
        return std::nullopt;
    }
    return value;
}

bool WebDriver::start(int width, int height) {
    // The temporary folder for the browser's profile must exist, because it is passed as
    // --user-data-dir.
    if (!m_profile.isValid()) {
        m_error = QStringLiteral("no temporary folder for the browser's profile");
        return false;
    }
    // A free port for the driver.
    quint16 port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // this scope, which frees that port for chromedriver to bind.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            m_error = probe.errorString();
            return false;
        }
        port = probe.serverPort();
    }
    m_driver.setProcessChannelMode(QProcess::MergedChannels);
    m_driver.start(kChromedriver, {QStringLiteral("--port=%1").arg(port),
                                   QStringLiteral("--allowed-ips=127.0.0.1")});
    if (!m_driver.waitForStarted(10000)) {
        m_error = QStringLiteral("chromedriver did not start: %1").arg(m_driver.errorString());
        return false;
    }
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // /status is polled for up to 20 s. Calls fail while the driver is still starting, and the
    // last failure stays in m_error, which the message below includes.
    const bool ready = QTest::qWaitFor(
        [this] {
            const std::optional<QJsonValue> status = call("GET", QStringLiteral("/status"));
            return status && status->toObject().value(QStringLiteral("ready")).toBool();
        },
        20000);
    if (!ready) {
        m_error = QStringLiteral("chromedriver is not ready: %1").arg(m_error);
        return false;
    }
    const QJsonArray arguments{QStringLiteral("--headless=new"),
                               QStringLiteral("--no-sandbox"),
                               QStringLiteral("--disable-gpu"),
                               QStringLiteral("--disable-dev-shm-usage"),
                               QStringLiteral("--no-first-run"),
                               QStringLiteral("--user-data-dir=%1").arg(m_profile.path()),
                               QStringLiteral("--window-size=%1,%2").arg(width).arg(height)};
    const QJsonObject capabilities{
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("alwaysMatch"),
                      QJsonObject{{QStringLiteral("browserName"), QStringLiteral("chrome")},
                                  {QStringLiteral("goog:chromeOptions"),
                                   QJsonObject{{QStringLiteral("binary"), kChromium},
                                               {QStringLiteral("args"), arguments}}}}}}}};
    // If this call fails, it has already set m_error.
    const std::optional<QJsonValue> session =
        call("POST", QStringLiteral("/session"), capabilities);
    if (!session)
        return false;
    // From here on, m_session is the prefix of every element, script and window path, and a
    // non-empty value tells the destructor to delete the session.
    m_session = QStringLiteral("/session/") +
                session->toObject().value(QStringLiteral("sessionId")).toString();
    return true;
}

bool WebDriver::navigate(const QString& url) {
    return call("POST", m_session + QStringLiteral("/url"), {{QStringLiteral("url"), url}})
        .has_value();
}

QString WebDriver::find(const QString& css) {
    const std::optional<QJsonValue> found =
        call("POST", m_session + QStringLiteral("/element"),
             {{QStringLiteral("using"), QStringLiteral("css selector")},
              {QStringLiteral("value"), css}});
    // The element's id is the value under the W3C element key. It is empty when the selector
    // matches nothing or the call fails.
    return found ? found->toObject().value(kElement).toString() : QString();
}

bool WebDriver::click(const QString& element) {
    return call("POST", m_session + QStringLiteral("/element/%1/click").arg(element)).has_value();
}

bool WebDriver::type(const QString& element, const QString& text) {
    return call("POST", m_session + QStringLiteral("/element/%1/value").arg(element),
                {{QStringLiteral("text"), text}})
        .has_value();
}

// A failed call gives an undefined QJsonValue.
QJsonValue WebDriver::run(const QString& script, const QJsonArray& arguments) {
    return call("POST", m_session + QStringLiteral("/execute/sync"),
                {{QStringLiteral("script"), script}, {QStringLiteral("args"), arguments}})
        .value_or(QJsonValue());
}

QJsonValue WebDriver::runAsync(const QString& script, const QJsonArray& arguments) {
    return call("POST", m_session + QStringLiteral("/execute/async"),
                {{QStringLiteral("script"), script}, {QStringLiteral("args"), arguments}})
        .value_or(QJsonValue());
}

bool WebDriver::waitUntil(const QString& script, int timeoutMs) {
    // A failing call counts as false, so polling goes on until the timeout runs out.
    return QTest::qWaitFor([&] { return run(script).toBool(); }, timeoutMs);
}

bool WebDriver::setWindowSize(int width, int height) {
    return call("POST", m_session + QStringLiteral("/window/rect"),
                {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}})
        .has_value();
}

QByteArray WebDriver::screenshot() {
    const std::optional<QJsonValue> image = call("GET", m_session + QStringLiteral("/screenshot"));
    // The answer's value is the PNG as base64 text, which is decoded here; a failed call gives an
    // empty array.
    return image ? QByteArray::fromBase64(image->toString().toLatin1()) : QByteArray();
}

} // namespace mapvale::test
