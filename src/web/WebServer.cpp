/*
 * Serves the web view over Qt's HTTP server. WebHttpBackend passes each request to handle().
 * handle() serves the page and Leaflet's files without a session, refuses requests from another
 * origin, and signs operators in through the injected verifier with the throttle in front. Every
 * other API path needs a session cookie, and every POST also needs the CSRF header. Sign-in,
 * history and tile answers arrive later through callbacks, so each responder is moved into a
 * shared pointer and written only if the server and the socket still exist. WebSocket pages are
 * kept in m_pages. publish() applies each event to m_state, which new pages replay, and sends it
 * to every page. A timer sweep closes pages whose session has ended.
 */
#include "web/WebServer.h"

#include "core/Clock.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include <utility>

Q_LOGGING_CATEGORY(lcWeb, "mapvale.web")

namespace mapvale {

// Qt's HTTP server, handing every request to the web server.
class WebHttpBackend final : public QAbstractHttpServer {
public:
    // The backend holds a reference to the server. It is owned through m_http, so it is destroyed
    // together with the server.
    explicit WebHttpBackend(WebServer& server) : m_server(server) {}
    // makeResponder is protected in QAbstractHttpServer. This wrapper lets handle() build the
    // responder itself.
    QHttpServerResponder responderFor(const QHttpServerRequest& request, QTcpSocket* socket) {
        return makeResponder(request, socket);
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        return m_server.handle(request, socket);
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    WebServer& m_server;
};

using Status = QHttpServerResponder::StatusCode;

// The fields are listed in the order that the brace-initialized returns below rely on: status,
// type, body, extra headers, cache.
struct WebServer::Response {
    Status status = Status::Ok;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool cache = false; // the page's own files may be kept by the browser a while

    static Response json(const QJsonObject& object, Status status = Status::Ok) {
        return {status,
                QByteArrayLiteral("application/json"),
                QJsonDocument(object).toJson(QJsonDocument::Compact),
                {},
                false};
    }
    static Response json(const QJsonArray& array) {
        return {Status::Ok,
                QByteArrayLiteral("application/json"),
                QJsonDocument(array).toJson(QJsonDocument::Compact),
                {},
                false};
    }
    // Errors share one JSON shape, {"error": text}, with the status given.
    static Response error(Status status, const QString& text) {
        return json(QJsonObject{{QStringLiteral("error"), text}}, status);
    }
};

namespace {

const QByteArray kCsrfHeader = QByteArrayLiteral("x-csrf-token");

// Returns the first header whose name matches, or an empty array when there is none.
QByteArray webHeader(const QHttpServerRequest& request, const QByteArray& name) {
    // Qt keeps the names as they came; HTTP's are not case-sensitive.
    for (const auto& header : request.headers())
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    return {};
}

// An IPv4 client reached over a dual-stack socket arrives as an IPv4-mapped IPv6 address. Turning
// it back into plain IPv4 keys the throttle and the logs by a single form of that client.
QString webAddress(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

// The type comes from the file extension. Any unknown extension is served as octet-stream.
QByteArray webContentType(const QString& path) {
    if (path.endsWith(QLatin1String(".html")))
        return QByteArrayLiteral("text/html; charset=utf-8");
    if (path.endsWith(QLatin1String(".js")))
        return QByteArrayLiteral("text/javascript; charset=utf-8");
    if (path.endsWith(QLatin1String(".css")))
        return QByteArrayLiteral("text/css; charset=utf-8");
    if (path.endsWith(QLatin1String(".png")))
        return QByteArrayLiteral("image/png");
    return QByteArrayLiteral("application/octet-stream");
}

// The tile bytes carry no declared type, so the type is read from their leading bytes. Anything
// that is neither JPEG nor WebP is labelled PNG.
QByteArray webImageType(const QByteArray& image) {
    if (image.startsWith("\xff\xd8"))
        return QByteArrayLiteral("image/jpeg");
    if (image.startsWith("RIFF") && image.mid(8, 4) == "WEBP")
        return QByteArrayLiteral("image/webp");
    return QByteArrayLiteral("image/png");
}

// What the page may leave out of a slow socket first (the headless face's
// order): monitor rows, then rows and echoes; never alarms and the like.
int webDropRank(const QString& kind) {
    // Rank 1 and rank 2 events are each dropped above their own backlog limit in send(). Rank 3 is
    // always sent until the cut-off.
    if (kind == QLatin1String("monitor"))
        return 1;
    if (kind == QLatin1String("board") || kind == QLatin1String("tx") ||
        kind == QLatin1String("command") || kind == QLatin1String("silent") ||
        kind == QLatin1String("error") || kind == QLatin1String("dropped"))
        return 2;
    return 3;
}

} // namespace

std::optional<QString> webOptionsProblem(const WebOptions& options) {
    // Plain HTTP is allowed only when the listening address is loopback. TLS needs both file paths
    // set; whether the files can be read is checked later, in start().
    if (options.plain) {
        if (!options.listen.address.isLoopback())
            return QStringLiteral(
                       "plain HTTP is served on 127.0.0.1 or [::1] only, not on %1; give a "
                       "certificate and key (--web-cert, --web-key) to serve other addresses")
                .arg(options.listen.address.toString());
        return std::nullopt;
    }
    if (options.certificateFile.isEmpty() || options.keyFile.isEmpty())
        return QStringLiteral("the web view needs a certificate and its key (--web-cert FILE "
                              "--web-key FILE), or --web-plain on 127.0.0.1");
    return std::nullopt;
}

// m_sessions and m_throttle read the clock given here. The backend is built on *this, and the
// sweep timer comes from the clock, so tests can drive it.
WebServer::WebServer(Clock& clock, WebOptions options, Verifier verifier, Actor actor,
                     QObject* parent)
    : QObject(parent), m_clock(clock), m_options(std::move(options)),
      m_verifier(std::move(verifier)), m_actor(std::move(actor)),
      m_sessions(clock, m_options.sessions), m_throttle(clock, m_options.throttle),
      m_http(std::make_unique<WebHttpBackend>(*this)), m_sweep(clock.createTimer()) {
    connect(m_http.get(), &QAbstractHttpServer::newWebSocketConnection, this,
            &WebServer::onWebSocket);
    // The timer's callback is set here, but the timer starts only in start(), after listening
    // succeeds.
    m_sweep->setCallback([this] { sweep(); });
}

WebServer::~WebServer() {
    // m_pages is emptied first. Each socket is disconnected from this server before the abort, so
    // closePage never runs during destruction.
    const QList<Page> pages = std::exchange(m_pages, {});
    for (const Page& page : pages) {
        page.socket->disconnect(this);
        page.socket->abort();
    }
}

QByteArray WebServer::cookieName() const {
    // Browsers accept a __Host- cookie only with Secure, so plain HTTP uses an unprefixed name.
    return m_options.plain ? QByteArrayLiteral("session") : QByteArrayLiteral("__Host-session");
}

bool WebServer::start(QString* error) {
    if (const std::optional<QString> problem = webOptionsProblem(m_options)) {
        *error = *problem;
        return false;
    }
    if (!m_options.plain) {
        // fromPath reads every certificate in the PEM file and uses them, in order, as the local
        // chain.
        const QList<QSslCertificate> chain =
            QSslCertificate::fromPath(m_options.certificateFile, QSsl::Pem);
        if (chain.isEmpty()) {
            *error = QStringLiteral("no PEM certificate could be read from %1")
                         .arg(m_options.certificateFile);
            return false;
        }
        QFile keyFile(m_options.keyFile);
        if (!keyFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the key %1: %2")
                         .arg(m_options.keyFile, keyFile.errorString());
            return false;
        }
        const QByteArray pem = keyFile.readAll();
        // An RSA key is tried first, then EC. No passphrase is given, so an encrypted key leaves
        // both null.
        QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (key.isNull()) {
            *error = QStringLiteral("%1 holds no unencrypted RSA or EC private key in PEM")
                         .arg(m_options.keyFile);
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        // Protocols older than TLS 1.2 are refused.
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        m_http->sslSetup(tls);
    }
    // listen returns the port it bound, or 0 on failure. When port 0 is requested, the port the
    // system chose is kept in m_port.
    m_port = m_http->listen(m_options.listen.address, m_options.listen.port);
    if (m_port == 0) {
        *error = QStringLiteral("cannot listen on %1 port %2 (in use, or not an address of "
                                "this machine)")
                     .arg(m_options.listen.address.toString())
                     .arg(m_options.listen.port);
        return false;
    }
    m_sweep->start(kSweepMs);
    return true;
}

QByteArray WebServer::contentSecurityPolicy() const {
    QByteArray images = "'self' data:";
    if (!m_options.tileUrl.isEmpty()) {
        const QUrl url(QString(m_options.tileUrl)
                           .replace(QRegularExpression(QStringLiteral("[{}]")), QString()));
        if (url.isValid() && !url.host().isEmpty())
            images += ' ' + url.scheme().toLatin1() + "://" +
                      url.host(QUrl::FullyEncoded).toLatin1() +
                      (url.port() > 0 ? ':' + QByteArray::number(url.port()) : QByteArray());
    }
    // Scripts, styles and connections are limited to the page's own origin. Images may also come
    // from data: URLs and the tile host.
    return "default-src 'self'; img-src " + images +
           "; style-src 'self'; script-src 'self'; connect-src 'self'; object-src 'none'; "
           "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

void WebServer::respond(QHttpServerResponder& responder, const Response& response) const {
    // The status line goes first, then every header, then the body. Content-Length is taken from
    // the body just before it is written.
    responder.writeStatusLine(response.status);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), response.contentType.isEmpty()
                                                                 ? QByteArrayLiteral("text/plain")
                                                                 : response.contentType);
    responder.writeHeader(QByteArrayLiteral("Content-Security-Policy"), contentSecurityPolicy());
    responder.writeHeader(QByteArrayLiteral("X-Content-Type-Options"),
                          QByteArrayLiteral("nosniff"));
    responder.writeHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    responder.writeHeader(QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"));
    responder.writeHeader(QByteArrayLiteral("Cache-Control"),
                          response.cache ? QByteArrayLiteral("private, max-age=300")
                                         : QByteArrayLiteral("no-store"));
    // HSTS is sent only over TLS; on plain HTTP it would have no effect.
    if (!m_options.plain)
        responder.writeHeader(QByteArrayLiteral("Strict-Transport-Security"),
                              QByteArrayLiteral("max-age=31536000"));
    for (const auto& header : response.headers)
        responder.writeHeader(header.first, header.second);
    responder.writeHeader(QByteArrayLiteral("Content-Length"),
                          QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
}

void WebServer::refuse(const QString& address, const QString& login, const QString& reason) const {
    qCWarning(lcWeb).noquote() << "refused:" << reason << "(from" << address
                               << (login.isEmpty() ? QStringLiteral("without a session)")
                                                   : QStringLiteral("login %1)").arg(login));
}

// A request with no cookie is answered without looking anything up. For any id that is present,
// m_sessions.use decides whether it is still live.
std::optional<WebSession> WebServer::sessionOf(const QByteArray& cookieHeader) {
    const QByteArray id = cookieValue(cookieHeader, cookieName());
    if (id.isEmpty())
        return std::nullopt;
    return m_sessions.use(id);
}

bool WebServer::sameOrigin(const QByteArray& origin, const QByteArray& host) const {
    const QByteArray scheme = m_options.plain ? "http://" : "https://";
    return !host.isEmpty() && origin == scheme + host;
}

bool WebServer::handle(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    const QString address = webAddress(request.remoteAddress());
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    // Qt's server hands a WebSocket's opening request here too before it
    // takes the connection over (onWebSocket() checks it): nothing may be
    // written to it.
    if (webHeader(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    QHttpServerResponder responder = m_http->responderFor(request, socket);

    // The page itself and Leaflet's files hold nothing of the console: the
    // sign-in form is in the page.
    if (get && !path.startsWith(QLatin1String("/api/")) &&
        !path.startsWith(QLatin1String("/tiles/"))) {
        respond(responder,
                path.startsWith(QLatin1String("/leaflet/")) ? leaflet(path) : page(path));
        return true;
    }
    // A request made by another site's page is refused whatever it carries.
    const QByteArray origin = webHeader(request, "origin");
    // An absent Origin header passes this check. The session and CSRF checks below still apply to
    // such a request.
    if (!origin.isEmpty() && !sameOrigin(origin, webHeader(request, "host"))) {
        refuse(address, QString(), QStringLiteral("request from another origin"));
        respond(responder, Response::error(Status::Forbidden, QStringLiteral("wrong origin")));
        return true;
    }
    // Sign-in needs no session and no CSRF token, only the origin check above.
    if (post && path == QLatin1String("/api/login")) {
        signIn(request, socket, address, std::move(responder));
        return true;
    }
    // Every path below needs a live session.
    const std::optional<WebSession> session = sessionOf(webHeader(request, "cookie"));
    if (!session) {
        refuse(address, QString(), QStringLiteral("%1 without a session").arg(path.left(80)));
        respond(responder, Response::error(Status::Unauthorized, QStringLiteral("sign in first")));
        return true;
    }
    if (get && path == QLatin1String("/api/session")) {
        respond(responder, Response::json(QJsonObject{
                               {QStringLiteral("login"), session->op.login},
                               {QStringLiteral("name"), session->op.name},
                               {QStringLiteral("role"), roleName(session->op.role)},
                               {QStringLiteral("csrf"), QString::fromLatin1(session->csrf)},
                               {QStringLiteral("tileUrl"), m_options.tileUrl},
                               {QStringLiteral("tiles"), bool(m_tiles)}}));
        return true;
    }
    if (get && path == QLatin1String("/api/roster")) {
        respond(responder, Response::json(m_roster ? m_roster() : QJsonArray()));
        return true;
    }
    if (get && path == QLatin1String("/api/history")) {
        history(request, socket, std::move(responder));
        return true;
    }
    if (get && path.startsWith(QLatin1String("/tiles/"))) {
        tile(path, request, socket, std::move(responder));
        return true;
    }
    // A GET to any other /api/ path, and any method other than GET or POST, ends with 404.
    if (!post) {
        respond(responder, Response::error(Status::NotFound, QStringLiteral("no such page")));
        return true;
    }
    // Every change needs the token the page was given with its session.
    if (!WebSessions::csrfMatches(*session, webHeader(request, kCsrfHeader))) {
        refuse(address, session->op.login, QStringLiteral("missing or wrong CSRF token"));
        respond(responder, Response::error(Status::Forbidden,
                                           QStringLiteral("reload the page and try again")));
        return true;
    }
    if (path == QLatin1String("/api/logout")) {
        respond(responder, signOut(*session));
        return true;
    }
    if (path == QLatin1String("/api/action")) {
        respond(responder, action(request, *session, address));
        return true;
    }
    respond(responder, Response::error(Status::NotFound, QStringLiteral("no such action")));
    return true;
}

WebServer::Response WebServer::page(const QString& path) const {
    static const QStringList files{QStringLiteral("index.html"), QStringLiteral("app.js"),
                                   QStringLiteral("app.css")};
    // "/" maps to index.html; any other path loses its leading slash. Only the three listed names
    // are served, so "/sub/app.js" gets a 404.
    const QString name = path == QLatin1String("/") ? QStringLiteral("index.html") : path.mid(1);
    if (!files.contains(name))
        return Response::error(Status::NotFound, QStringLiteral("no such page"));
    // The page's files are read from the Qt resource system, under ":/web/".
    QFile file(QStringLiteral(":/web/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return Response::error(Status::InternalServerError, QStringLiteral("page missing"));
    // cache is false, so respond() marks the page no-store and every load fetches it again.
    return {Status::Ok, webContentType(name), file.readAll(), {}, false};
}

WebServer::Response WebServer::leaflet(const QString& path) const {
    // Only Leaflet's own file names, never a path of the page's choosing.
    static const QRegularExpression allowed(
        QStringLiteral("^/leaflet/(leaflet\\.(js|css)|images/[a-z0-9-]+\\.png)$"));
    if (!allowed.match(path).hasMatch())
        return Response::error(Status::NotFound, QStringLiteral("no such file"));
    // mid(8) removes "/leaflet", so "/leaflet/images/marker-icon.png" becomes leafletDir +
    // "/images/marker-icon.png".
    QFile file(m_options.leafletDir + path.mid(8));
    if (!file.open(QIODevice::ReadOnly))
        return Response::error(Status::NotFound, QStringLiteral("Leaflet is not installed "
                                                                "(libjs-leaflet)"));
    return {Status::Ok, webContentType(path), file.readAll(), {}, true};
}

void WebServer::signIn(const QHttpServerRequest& request, QTcpSocket* socket,
                       const QString& address, QHttpServerResponder&& answer) {
    // The responder is moved into a shared pointer so the verifier's callback can hold it by
    // copying the pointer.
    auto responder = std::make_shared<QHttpServerResponder>(std::move(answer));
    // startsWith lets "application/json; charset=utf-8" through.
    if (!webHeader(request, "content-type").startsWith("application/json")) {
        refuse(address, QString(), QStringLiteral("sign-in not sent as JSON"));
        respond(*responder, Response::error(Status::UnsupportedMediaType,
                                            QStringLiteral("sign-in is sent as JSON")));
        return;
    }
    QString why;
    const std::optional<LoginRequest> login = parseLoginRequest(request.body(), &why);
    if (!login) {
        refuse(address, QString(), QStringLiteral("unreadable sign-in: %1").arg(why));
        respond(*responder, Response::error(Status::BadRequest, why));
        return;
    }
    // The throttle is checked before the verifier, so a blocked address or login never gets a
    // password checked. Any nonzero wait is also sent as Retry-After.
    if (const qint64 wait = m_throttle.waitSeconds(address, login->login)) {
        refuse(address, login->login, QStringLiteral("too many failed sign-ins"));
        Response response = Response::error(
            Status::TooManyRequests,
            QStringLiteral("too many failed sign-ins; try again in %1 s").arg(wait));
        response.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(wait)});
        respond(*responder, response);
        return;
    }
    // This caps how many verifications run at once. The callback lowers the count again.
    if (m_pendingSignIns >= kMaxPendingSignIns) {
        refuse(address, login->login, QStringLiteral("too many sign-ins at once"));
        respond(*responder, Response::error(Status::ServiceUnavailable,
                                            QStringLiteral("busy; try again in a moment")));
        return;
    }
    ++m_pendingSignIns;
    // Both QPointers turn null if their object is deleted before the verifier answers.
    QPointer<QTcpSocket> guard(socket);
    QPointer<WebServer> self(this);
    m_verifier(login->login, login->password,
               [self, guard, responder, address,
                who = login->login](const std::optional<Operator>& op, const QString& refusal) {
                   // If the server is gone, nothing is recorded or written.
                   if (!self)
                       return;
                   WebServer& server = *self;
                   --server.m_pendingSignIns;
                   Response response;
                   // A disabled operator is treated like a wrong password, and the attempt counts
                   // against the throttle.
                   if (op && !op->disabled) {
                       server.m_throttle.succeeded(who);
                       const WebSession session = server.m_sessions.create(*op, address);
                       qCInfo(lcWeb).noquote() << "signed in:" << op->login << "as"
                                               << roleName(op->role) << "from" << address;
                       response = Response::json(
                           QJsonObject{{QStringLiteral("login"), op->login},
                                       {QStringLiteral("name"), op->name},
                                       {QStringLiteral("role"), roleName(op->role)},
                                       {QStringLiteral("csrf"), QString::fromLatin1(session.csrf)},
                                       {QStringLiteral("tileUrl"), server.m_options.tileUrl},
                                       {QStringLiteral("tiles"), bool(server.m_tiles)}});
                       // The cookie carries the session id. Max-Age follows the session store's
                       // lifetime. HttpOnly keeps page scripts from reading the cookie, and
                       // SameSite=Strict keeps other sites' requests from carrying it.
                       QByteArray cookie = server.cookieName() + '=' + session.id +
                                           "; Path=/; Max-Age=" +
                                           QByteArray::number(server.m_sessions.maxAgeSeconds()) +
                                           "; HttpOnly; SameSite=Strict";
                       if (!server.m_options.plain)
                           cookie += "; Secure";
                       response.headers.append({QByteArrayLiteral("Set-Cookie"), cookie});
                   } else {
                       // A failure counts against both the address and the login.
                       server.m_throttle.failed(address, who);
                       const QString text =
                           refusal.isEmpty() ? QStringLiteral("wrong login or password") : refusal;
                       server.refuse(address, who, QStringLiteral("sign-in: %1").arg(text));
                       response = Response::error(Status::Unauthorized, text);
                   }
                   // The session is created even when the socket has closed in the meantime; only
                   // the answer is then not written.
                   if (guard && guard->state() == QAbstractSocket::ConnectedState)
                       server.respond(*responder, response);
               });
}

WebServer::Response WebServer::signOut(const WebSession& session) {
    m_sessions.remove(session.id);
    // The list is copied because a close can end a page at once, and closePage then edits m_pages
    // while the loop walks it.
    const QList<Page> pages = m_pages; // closing may end a page at once
    for (const Page& page : pages)
        if (page.session == session.id)
            page.socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                               QStringLiteral("signed out"));
    qCInfo(lcWeb).noquote() << "signed out:" << session.op.login << "from" << session.address;
    emit signedOut(session.op);
    Response response = Response::json(QJsonObject{{QStringLiteral("ok"), true}});
    // Max-Age=0 with the same name and attributes makes the browser drop the cookie.
    response.headers.append({QByteArrayLiteral("Set-Cookie"),
                             cookieName() + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                 (m_options.plain ? QByteArray() : QByteArrayLiteral("; Secure"))});
    return response;
}

WebServer::Response WebServer::action(const QHttpServerRequest& request, const WebSession& session,
                                      const QString& address) {
    QString why;
    // The checks run in order: parse (400), the role's permission (403), then the actor itself
    // (409 with its refusal text).
    const std::optional<WebAction> action = parseWebAction(request.body(), &why);
    if (!action) {
        refuse(address, session.op.login, QStringLiteral("unreadable action: %1").arg(why));
        return Response::error(Status::BadRequest, why);
    }
    if (!can(session.op.role, action->action)) {
        const QString text =
            QStringLiteral("%1 is signed in as a %2, who may not %3")
                .arg(session.op.name.isEmpty() ? session.op.login : session.op.name,
                     roleName(session.op.role), actionText(action->action));
        refuse(address, session.op.login, text);
        return Response::error(Status::Forbidden, text);
    }
    // The actor returns nullopt when it has carried out the command, or else the reason it
    // refused.
    if (const std::optional<QString> refusal = m_actor(*action, session.op)) {
        refuse(address, session.op.login,
               QStringLiteral("%1: %2").arg(action->command.value(QStringLiteral("cmd")).toString(),
                                            *refusal));
        return Response::error(Status::Conflict, *refusal);
    }
    return Response::json(QJsonObject{{QStringLiteral("ok"), true}});
}

void WebServer::history(const QHttpServerRequest& request, QTcpSocket* socket,
                        QHttpServerResponder&& answer) {
    auto responder = std::make_shared<QHttpServerResponder>(std::move(answer));
    const QUrlQuery query = request.query();
    const QString unit = query.queryItemValue(QStringLiteral("unit"));
    bool ok = false;
    const int hours = query.queryItemValue(QStringLiteral("hours")).toInt(&ok);
    // hours must lie from 1 to 24 × 31 = 744, and the unit must pass the same test as in actions.
    if (!isWebUnit(unit) || !ok || hours < 1 || hours > 24 * 31) {
        respond(*responder,
                Response::error(Status::BadRequest,
                                QStringLiteral("history needs a unit and 1 to 744 hours")));
        return;
    }
    if (!m_history) {
        respond(*responder,
                Response::error(Status::NotFound, QStringLiteral("this console keeps no history")));
        return;
    }
    QPointer<QTcpSocket> guard(socket);
    QPointer<WebServer> self(this);
    // The start of the history is now minus the given number of hours, taken from the injected
    // clock.
    m_history(unit, m_clock.currentDateTime().addSecs(-3600LL * hours),
              [self, guard, responder](const QJsonArray& events) {
                  if (self && guard && guard->state() == QAbstractSocket::ConnectedState)
                      self->respond(*responder, Response::json(events));
              });
}

void WebServer::tile(const QString& path, const QHttpServerRequest& request, QTcpSocket* socket,
                     QHttpServerResponder&& answer) {
    Q_UNUSED(request);
    auto responder = std::make_shared<QHttpServerResponder>(std::move(answer));
    static const QRegularExpression pattern(
        QStringLiteral("^/tiles/(\\d{1,2})/(\\d{1,8})/(\\d{1,8})$"));
    const QRegularExpressionMatch match = pattern.match(path);
    const int z = match.hasMatch() ? match.captured(1).toInt() : -1;
    const qint64 x = match.hasMatch() ? match.captured(2).toLongLong() : -1;
    const qint64 y = match.hasMatch() ? match.captured(3).toLongLong() : -1;
    // z runs from 0 to 22, and x and y must each be below 2^z. At z = 3 they run 0..7, so
    // /tiles/3/8/0 gets a 404. The digit limits in the pattern keep toLongLong from overflowing,
    // and x and y fit in an int.
    if (!m_tiles || z < 0 || z > 22 || x < 0 || y < 0 || x >= (1LL << z) || y >= (1LL << z)) {
        respond(*responder, Response::error(Status::NotFound, QStringLiteral("no such tile")));
        return;
    }
    QPointer<QTcpSocket> guard(socket);
    QPointer<WebServer> self(this);
    m_tiles(
        z, static_cast<int>(x), static_cast<int>(y),
        [self, guard, responder](const QByteArray& image) {
            if (!self || !guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            // An empty image from the tile source is answered with 404.
            if (image.isEmpty()) {
                self->respond(*responder,
                              Response::error(Status::NotFound, QStringLiteral("no such tile")));
                return;
            }
            // cache is true, so the browser may keep a tile for 300 s.
            self->respond(*responder, Response{Status::Ok, webImageType(image), image, {}, true});
        });
}

void WebServer::onWebSocket() {
    while (m_http->hasPendingWebSocketConnections()) {
        // The unique_ptr gives up ownership, and setParent makes the server the socket's Qt owner.
        std::unique_ptr<QWebSocket> owned = m_http->nextPendingWebSocketConnection();
        QWebSocket* socket = owned.release();
        socket->setParent(this);
        // A page says nothing over its socket; it only listens.
        socket->setMaxAllowedIncomingFrameSize(1024);
        socket->setMaxAllowedIncomingMessageSize(1024);
        const QNetworkRequest& request = socket->request();
        const QString address = webAddress(socket->peerAddress());
        const QByteArray origin = request.rawHeader("Origin");
        std::optional<WebSession> session;
        QString refusal;
        // The checks run in order: path, origin, session. Unlike the HTTP check, an empty Origin
        // fails here, because sameOrigin needs an exact match.
        if (socket->requestUrl().path() != QLatin1String("/ws"))
            refusal = QStringLiteral("WebSocket on another path");
        else if (!sameOrigin(origin, request.rawHeader("Host")))
            refusal = QStringLiteral("WebSocket from another origin");
        else if (!(session = sessionOf(request.rawHeader("Cookie"))))
            refusal = QStringLiteral("WebSocket without a session");
        if (!refusal.isEmpty()) {
            refuse(address, session ? session->op.login : QString(), refusal);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("sign in"));
            // A refused socket is closed with a reason and deleted once control returns to the
            // event loop.
            socket->deleteLater();
            continue;
        }
        // When the socket disconnects, closePage takes the page out of m_pages and deletes the
        // socket.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { closePage(socket); });
        m_pages.append(Page{socket, session->id});
        // The page catches up first, then follows.
        for (const QJsonObject& event : m_state.snapshot())
            socket->sendTextMessage(
                QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
        emit pageConnected();
    }
}

void WebServer::publish(const QJsonObject& event) {
    // The state is updated even when no page is open, so a page that connects later still catches
    // up.
    m_state.apply(event);
    if (m_pages.isEmpty())
        return;
    const QString kind = event.value(QStringLiteral("event")).toString();
    // The event is serialized once and the same text is sent to every page.
    const QString text = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    // A page cut off goes from the list while it is walked: walk a copy.
    const QList<Page> pages = m_pages;
    // The loop copies each Page by value because send() takes a non-const reference.
    for (Page page : pages)
        send(page, kind, text);
}

void WebServer::send(Page& page, const QString& kind, const QString& text) {
    // bytesToWrite counts bytes queued on the socket but not yet sent.
    const qint64 backlog = page.socket->bytesToWrite();
    // A page whose backlog passes the cut-off is aborted and gets nothing more.
    if (backlog > kCutOffBacklogBytes) {
        qCWarning(lcWeb) << "a page that does not read its events was cut off";
        page.socket->abort();
        return;
    }
    const int rank = webDropRank(kind);
    // Rank 1 and rank 2 events are skipped above their limits; rank 3 still goes out.
    if ((rank == 1 && backlog > kMonitorBacklogBytes) || (rank == 2 && backlog > kRowBacklogBytes))
        return;
    page.socket->sendTextMessage(text);
}

void WebServer::closePage(QWebSocket* socket) {
    // Only the first entry for the socket is removed.
    for (qsizetype i = 0; i < m_pages.size(); ++i)
        if (m_pages.at(i).socket == socket) {
            m_pages.removeAt(i);
            break;
        }
    // deleteLater is used because this runs from the socket's own disconnected signal.
    socket->deleteLater();
}

void WebServer::sweep() {
    // A page open on a session keeps it in use; one whose session has
    // ended (expired, signed out) is closed and goes back to sign-in.
    const QList<Page> pages = m_pages; // closing may end a page at once
    for (const Page& page : pages)
        if (!m_sessions.use(page.session))
            page.socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                               QStringLiteral("session ended"));
    // Pruning runs after every page has had its chance to keep its session in use.
    m_sessions.prune();
}

void WebServer::signOutEverywhere(const QString& login) {
    // Sweeping at once closes that login's open pages now, not at the next timer tick.
    m_sessions.removeLogin(login);
    sweep();
}

void WebServer::operatorsChanged(const QList<Operator>& operators) {
    // endChanged ends the sessions affected by the new operator list, and the sweep then closes
    // their pages.
    m_sessions.endChanged(operators);
    sweep();
}

void WebServer::dropPages() {
    const QList<Page> pages = m_pages;
    // Only the sockets are closed; m_sessions is left as it is, so a page can reconnect with the
    // cookie it already holds.
    for (const Page& page : pages)
        page.socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("restarting"));
}

} // namespace mapvale
