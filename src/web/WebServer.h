#pragma once

#include "auth/Operator.h"
#include "web/LoginThrottle.h"
#include "web/WebRequests.h"
#include "web/WebSessions.h"
#include "web/WebState.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class QWebSocket;
class QHttpServerRequest;
class QHttpServerResponder;

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

namespace mapvale {

class Clock;
class Timer;
class WebHttpBackend;

// How the web view is served.
struct WebOptions {
    ListenAddress listen;
    // Plain HTTP: only when asked and only on a loopback address.
    bool plain = false;
    QString certificateFile; // PEM; the first certificate is the server's, the rest its chain
    QString keyFile;         // PEM, RSA or EC
    // Where the pages fetch map tiles themselves ({z}/{x}/{y} template);
    // empty when the console serves them (tileReader) or there is no map.
    QString tileUrl;
    // Leaflet's files, served under /leaflet/.
    QString leafletDir = QStringLiteral("/usr/share/javascript/leaflet");
    WebSessions::Limits sessions;
    LoginThrottle::Limits throttle;
};

// Why the options cannot be served; none when they can.
std::optional<QString> webOptionsProblem(const WebOptions& options);

// The console's view in a browser: the page, sign-in, actions and the live
// events over a WebSocket, on Qt's HTTP server (HTTPS with the certificate
// and key of the options, or plain HTTP on a loopback address when asked).
//
// The server never trusts the page: every API request needs a session
// cookie (Secure when served over TLS, HttpOnly, SameSite=Strict), every
// action also the session's CSRF token in the X-CSRF-Token header and a
// role that may do it (can()); a request from another origin is refused.
// Sign-in attempts are limited per address and login (LoginThrottle).
// Every refusal is logged (category mapvale.web) with the address, the
// login and the reason, never a password or a cookie.
//
// Only reacts to signals and its sockets; nothing here blocks. The
// sign-in check, the actions and the history are done by the functions
// given, which answer later (sign-in, history) or at once (actions).
class WebServer final : public QObject {
    Q_OBJECT
public:
    using SignInAnswer =
        std::function<void(const std::optional<Operator>& op, const QString& refusal)>;
    using Verifier =
        std::function<void(const QString& login, const QString& password, SignInAnswer answer)>;
    // Carries out a checked action for the operator; the refusal, or none.
    using Actor =
        std::function<std::optional<QString>(const WebAction& action, const Operator& op)>;
    // A vehicle's history since a time: answered with the events' JSON lines.
    using HistoryAnswer = std::function<void(const QJsonArray& events)>;
    using HistoryReader =
        std::function<void(const QString& unit, const QDateTime& since, HistoryAnswer answer)>;
    // A map tile of the console's MBTiles source: answered with the image
    // (empty when there is none).
    using TileAnswer = std::function<void(const QByteArray& image)>;
    using TileReader = std::function<void(int z, int x, int y, TileAnswer answer)>;
    // The roster: [{"id","name","group","type"}], for the board's names
    // and groups.
    using RosterReader = std::function<QJsonArray()>;

    // Per page: past this many bytes waiting, monitor rows are left out;
    // past the second, board rows, transmit echoes and command states too;
    // past the third the page is cut off (it reconnects and catches up).
    static constexpr qint64 kMonitorBacklogBytes = 64 * 1024;
    static constexpr qint64 kRowBacklogBytes = 1024 * 1024;
    static constexpr qint64 kCutOffBacklogBytes = 8 * 1024 * 1024;
    // Sign-in checks waiting at once; more are told to try again.
    static constexpr int kMaxPendingSignIns = 8;
    static constexpr int kSweepMs = 60 * 1000;

    WebServer(Clock& clock, WebOptions options, Verifier verifier, Actor actor,
              QObject* parent = nullptr);
    ~WebServer() override;

    void setHistoryReader(HistoryReader reader) { m_history = std::move(reader); }
    void setTileReader(TileReader reader) { m_tiles = std::move(reader); }
    void setRosterReader(RosterReader reader) { m_roster = std::move(reader); }

    // Listens; false with the reason when it cannot.
    bool start(QString* error);
    quint16 port() const { return m_port; }
    bool secure() const { return !m_options.plain; }

    // One of the console's events: kept for pages that connect later and
    // sent to every open page.
    void publish(const QJsonObject& event);

    // Ends every session of the login (an operator disabled or removed).
    void signOutEverywhere(const QString& login);
    // The operators' list as it now stands: a session whose operator was
    // removed, disabled or changed ends, and its pages are closed.
    void operatorsChanged(const QList<Operator>& operators);
    // Closes every page's socket (they reconnect and catch up).
    void dropPages();
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    const WebState& state() const { return m_state; }
    WebSessions& sessions() { return m_sessions; }

    // The cookie's name: "__Host-session" over TLS, "session" over plain HTTP.
    QByteArray cookieName() const;

signals:
    void pageConnected();
    // The operator signed out of one browser (recorded as at the desk).
    void signedOut(const mapvale::Operator& op);

private:
    friend class WebHttpBackend;
    struct Page {
        QWebSocket* socket = nullptr;
        QByteArray session;
    };
    struct Response;

    bool handle(const QHttpServerRequest& request, QTcpSocket* socket);
    void respond(QHttpServerResponder& responder, const Response& response) const;
    void refuse(const QString& address, const QString& login, const QString& reason) const;
    std::optional<WebSession> sessionOf(const QByteArray& cookieHeader);
    bool sameOrigin(const QByteArray& origin, const QByteArray& host) const;

    Response page(const QString& path) const;
    Response leaflet(const QString& path) const;
    void signIn(const QHttpServerRequest& request, QTcpSocket* socket, const QString& address,
                QHttpServerResponder&& answer);
    Response signOut(const WebSession& session);
    Response action(const QHttpServerRequest& request, const WebSession& session,
                    const QString& address);
    void history(const QHttpServerRequest& request, QTcpSocket* socket,
                 QHttpServerResponder&& answer);
    void tile(const QString& path, const QHttpServerRequest& request, QTcpSocket* socket,
              QHttpServerResponder&& answer);

    void onWebSocket();
    void send(Page& page, const QString& kind, const QString& text);
    void closePage(QWebSocket* socket);
    void sweep();
    QByteArray contentSecurityPolicy() const;

    Clock& m_clock;
    WebOptions m_options;
    Verifier m_verifier;
    Actor m_actor;
    HistoryReader m_history;
    TileReader m_tiles;
    RosterReader m_roster;
    WebSessions m_sessions;
    LoginThrottle m_throttle;
    WebState m_state;
    std::unique_ptr<WebHttpBackend> m_http;
    std::unique_ptr<Timer> m_sweep;
    QList<Page> m_pages;
    int m_pendingSignIns = 0;
    quint16 m_port = 0;
};

} // namespace mapvale
