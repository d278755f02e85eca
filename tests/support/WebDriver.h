#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace mapvale::test {

// Debian's chromium, headless, driven by chromedriver over the WebDriver
// protocol (W3C) on 127.0.0.1: the browser the web view's tests use. The
// driver and the browser are started here and stopped on destruction; the
// browser's profile is a temporary folder.
class WebDriver {
public:
    WebDriver();
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Whether chromium and chromedriver are installed.
    static bool available();
    // Starts the driver and a browser session of the window's size; false
    // with errorString() when it could not.
    bool start(int width, int height);
    QString errorString() const { return m_error; }

    bool navigate(const QString& url);
    // The first element the CSS selector finds; empty when none.
    QString find(const QString& css);
    bool click(const QString& element);
    bool type(const QString& element, const QString& text);
    // Runs a script in the page (its "return" is the answer); an
    // asynchronous one gets a callback as its last argument.
    QJsonValue run(const QString& script, const QJsonArray& arguments = {});
    QJsonValue runAsync(const QString& script, const QJsonArray& arguments = {});
    // Waits (bounded) until the script returns true.
    bool waitUntil(const QString& script, int timeoutMs = 15000);
    bool setWindowSize(int width, int height);
    // The page as a PNG.
    QByteArray screenshot();

private:
    std::optional<QJsonValue> call(const QByteArray& method, const QString& path,
                                   const QJsonObject& body = {});

    QTemporaryDir m_profile;
    QProcess m_driver;
    QNetworkAccessManager m_network;
    QString m_base;    // http://127.0.0.1:port
    QString m_session; // /session/<id>
    QString m_error;
};

} // namespace mapvale::test
