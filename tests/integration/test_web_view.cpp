// The web view's server over real sockets on 127.0.0.1: plain HTTP and
// HTTPS with a certificate made here, sessions, CSRF tokens, roles, the
// sign-in limit, the log, and the live events over a WebSocket from a
// console fed real frames.

#include "app/WebWiring.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/AlarmCenter.h"
#include "support/FakeSerialPort.h"
#include "unit/QStringPrinter.h"
#include "web/WebServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// Every message logged while a test runs.
QMutex webLogMutex;
// Collects every Qt message while a test runs; keepWebLog is installed in SetUp, and the mutex
// lets any thread that logs append while a test reads the list.
QStringList webLog;
void keepWebLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&webLogMutex);
    webLog.append(message);
}

// Status stays 0 when request gets no reply within its timeout.
struct WebReply {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Header names compare case-insensitively, as in HTTP; the first match is returned and an
    // absent header gives an empty array, so signIn then reads an empty cookie.
    QByteArray header(const QByteArray& name) const {
        for (const auto& pair : headers)
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        return {};
    }
    // A body that is not a JSON object gives an empty object, so value() lookups return empty
    // values instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// The operators the fake sign-in knows, all with the password "right one".
const QString kPassword = QStringLiteral("right one");
// Only dee and vic are known; any other login gives nullopt and is answered like a wrong password.
std::optional<Operator> webTestOperator(const QString& login) {
    if (login == QLatin1String("dee"))
        return Operator{login, QStringLiteral("Dee Dispatcher"), Role::Dispatcher, false};
    if (login == QLatin1String("vic"))
        return Operator{login, QStringLiteral("Vic Viewer"), Role::Viewer, false};
    return std::nullopt;
}

// With true every TEST_P runs over HTTPS with a certificate made in SetUp, with false over plain
// HTTP.
class WebViewTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        {
            QMutexLocker lock(&webLogMutex);
            // Cleared before the handler is installed, so messages from an earlier test are never
            // searched.
            webLog.clear();
        }
        // The handler in place before is kept and put back in TearDown.
        previousHandler = qInstallMessageHandler(keepWebLog);
        settings = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        console = std::make_unique<Console>(
            *settings, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        face = std::make_unique<HeadlessFrontEnd>(*console, [](const QByteArray&) {});
        console->startUp();

        WebOptions options;
        options.listen = {QHostAddress(QHostAddress::LocalHost), 0};
        options.plain = !secure();
        if (secure()) {
            ASSERT_TRUE(makeCertificate(&options));
        }
        // The sign-in callback counts each call and answers on a later turn of the event loop; the
        // action callback counts and hands over to WebWiring::act. The counters let tests prove a
        // refusal stopped before reaching either callback.
        server = std::make_unique<WebServer>(
            clock, options,
            [this](const QString& login, const QString& password, WebServer::SignInAnswer answer) {
                ++signInsAsked;
                // Answered later, as the store's worker does.
                QTimer::singleShot(0, [login, password, answer] {
                    const std::optional<Operator> op = webTestOperator(login);
                    // An unknown login and a wrong password get the same message, so the reply
                    // does not tell which one was wrong.
                    if (op && password == kPassword)
                        answer(op, QString());
                    else
                        answer(std::nullopt, QStringLiteral("wrong login or password"));
                });
            },
            [this](const WebAction& action, const Operator& op) {
                ++actionsDone;
                return WebWiring::act(*console, *face, action, op);
            });
        // Everything the face emits is published by the server, which is what the WebSockets
        // receive.
        QObject::connect(face.get(), &HeadlessFrontEnd::eventEmitted, server.get(),
                         &WebServer::publish);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        // base has no trailing slash; every path passed to request starts with '/'.
        base = QStringLiteral("%1://127.0.0.1:%2")
                   .arg(secure() ? QStringLiteral("https") : QStringLiteral("http"))
                   .arg(server->port());
    }

    void TearDown() override { qInstallMessageHandler(previousHandler); }

    bool secure() const { return GetParam(); }

    // A certificate for 127.0.0.1 and its key, made with the openssl tool.
    bool makeCertificate(WebOptions* options) {
        options->certificateFile = dir.filePath(QStringLiteral("cert.pem"));
        options->keyFile = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                       u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-keyout"_s,
                       options->keyFile, u"-out"_s, options->certificateFile, u"-days"_s, u"2"_s,
                       u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                       u"subjectAltName=IP:127.0.0.1"_s});
        // False if openssl cannot run or fails, and then SetUp's assertion stops the HTTPS case.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(options->certificateFile);
        if (chain.isEmpty())
            return false;
        // A copy of the default configuration that accepts this certificate as an authority;
        // request and openSocket both use it.
        tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(chain);
        return true;
    }

    WebReply request(const QByteArray& method, const char* path, const QByteArray& body = {},
                     const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        QNetworkRequest request(QUrl(base + QString::fromLatin1(path)));
        // With both set to manual the access manager neither keeps nor sends cookies, so each
        // request carries only the Cookie header the test gives and two signed-in pages never mix
        // sessions.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        if (secure())
            request.setSslConfiguration(tls);
        for (const auto& header : headers)
            request.setRawHeader(header.first, header.second);
        // sendCustomRequest takes the method as a string, so GET and POST go through the same
        // path.
        QNetworkReply* reply = network.sendCustomRequest(request, method, body);
        WebReply answer;
        // After 10 seconds the reply is aborted and a WebReply with status 0 is returned.
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
            reply->abort();
            reply->deleteLater();
            return answer;
        }
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return answer;
    }

    // A page signed in: its cookie header and token.
    struct Signed {
        WebReply reply;
        QByteArray cookie; // "name=value", as the browser sends it back
        QByteArray csrf;
    };
    Signed signIn(const char* login, const char* password = nullptr) {
        Signed page;
        const QJsonObject body{
            {u"login"_s, QString::fromLatin1(login)},
            {u"password"_s, password ? QString::fromLatin1(password) : kPassword}};
        page.reply =
            request("POST", "/api/login", QJsonDocument(body).toJson(QJsonDocument::Compact),
                    {{"Content-Type", "application/json"}});
        const QByteArray setCookie = page.reply.header("Set-Cookie");
        // Keeps name=value, the part before the first ';', which is what a browser sends back; a
        // missing Set-Cookie header gives an empty cookie.
        page.cookie = setCookie.left(setCookie.indexOf(';'));
        // A refused sign-in carries no csrf field, so the token is empty.
        page.csrf = page.reply.json().value(u"csrf"_s).toString().toLatin1();
        return page;
    }
    static QJsonObject webCommand(const char* cmd, const char* unit) {
        return {{u"cmd"_s, QString::fromLatin1(cmd)}, {u"unit"_s, QString::fromLatin1(unit)}};
    }
    // A null csrf sends no header at all, while an empty but non-null one sends the header with no
    // value; AnActionNeedsTheSessionsOwnTokenAndOrigin uses both.
    WebReply act(const Signed& page, const QJsonObject& command, const QByteArray& csrf) {
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                     {"Cookie", page.cookie}};
        if (!csrf.isNull())
            headers.append({"X-CSRF-Token", csrf});
        return request("POST", "/api/action", QJsonDocument(command).toJson(), headers);
    }

    // A page's WebSocket and the events it received.
    struct Socket {
        std::unique_ptr<QWebSocket> socket;
        QList<QJsonObject> events;
        bool closed = false;
    };
    std::unique_ptr<Socket> openSocket(const QByteArray& cookie) {
        auto page = std::make_unique<Socket>();
        // The first QWebSocket argument is the origin, so the handshake names base as its origin,
        // the server's own.
        page->socket = std::make_unique<QWebSocket>(base);
        Socket* raw = page.get();
        QObject::connect(raw->socket.get(), &QWebSocket::textMessageReceived,
                         [raw](const QString& text) {
                             raw->events.append(QJsonDocument::fromJson(text.toUtf8()).object());
                         });
        QObject::connect(raw->socket.get(), &QWebSocket::disconnected,
                         [raw] { raw->closed = true; });
        QString url = base;
        // Changes the scheme only: https becomes wss and http becomes ws, since base holds no
        // other 'http'.
        url.replace(QStringLiteral("http"), QStringLiteral("ws"));
        QNetworkRequest request(QUrl(url + QStringLiteral("/ws")));
        // An empty cookie sends no Cookie header, which is how a page without a session is opened.
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        if (secure())
            raw->socket->setSslConfiguration(tls);
        // open returns at once; events and closed are filled by the connections above while
        // qWaitFor runs the event loop.
        raw->socket->open(request);
        return page;
    }
    static QStringList namesOf(const QList<QJsonObject>& events) {
        QStringList names;
        for (const QJsonObject& event : events)
            names.append(event.value(u"event"_s).toString());
        return names;
    }

    // Returns a copy taken under the mutex.
    QStringList log() const {
        QMutexLocker lock(&webLogMutex);
        return webLog;
    }

    QTemporaryDir dir;
    QtMessageHandler previousHandler = nullptr;
    std::unique_ptr<SettingsStore> settings;
    test::FakeSerialPort serial;
    ManualClock clock;
    std::unique_ptr<Console> console;
    std::unique_ptr<HeadlessFrontEnd> face;
    std::unique_ptr<WebServer> server;
    QSslConfiguration tls;
    QNetworkAccessManager network;
    QString base;
    // Counted by the server's callbacks; tests compare them before and after a request to see
    // whether it got through.
    int signInsAsked = 0;
    int actionsDone = 0;
};

// The parameter becomes the test-name suffix, Https or PlainHttp.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebViewTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Https" : "PlainHttp"; });

TEST_P(WebViewTest, ThePageIsServedWithItsSecurityHeadersAndNothingElseWithoutASession) {
    const WebReply page = request("GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("id=\"signin\""));
    EXPECT_TRUE(page.header("Content-Security-Policy").contains("frame-ancestors 'none'"));
    EXPECT_TRUE(page.header("Content-Security-Policy").contains("script-src 'self'"));
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(request("GET", "/app.js").status, 200);
    // A path that climbs out of the served files is answered 404, as an unknown file is.
    EXPECT_EQ(request("GET", "/leaflet/../../etc/passwd").status, 404);
    EXPECT_EQ(request("GET", "/secret.txt").status, 404);

    // The same 64-character forged id under both cookie names; the index picks the name the scheme
    // uses, __Host-session over HTTPS.
    const QList<QPair<QByteArray, QByteArray>> forged{
        {"Cookie", "session=" + QByteArray(64, 'a')},
        {"Cookie", "__Host-session=" + QByteArray(64, 'a')}};
    for (const char* path :
         {"/api/session", "/api/roster", "/api/history?unit=1&hours=1", "/tiles/1/0/0"}) {
        EXPECT_EQ(request("GET", path).status, 401) << path;
        EXPECT_EQ(request("GET", path, {}, {forged[secure() ? 1 : 0]}).status, 401) << path;
    }
    // Without any cookie the action is refused 401, before a token is even asked for.
    EXPECT_EQ(request("POST", "/api/action", R"({"cmd":"horn","unit":"1"})",
                      {{"Content-Type", "application/json"}})
                  .status,
              401);
    EXPECT_EQ(actionsDone, 0);
}

TEST_P(WebViewTest, SignInGivesASafeCookieAndSignOutEndsIt) {
    // A wrong password is answered 401.
    EXPECT_EQ(signIn("dee", "wrong").reply.status, 401);
    const Signed page = signIn("dee");
    ASSERT_EQ(page.reply.status, 200);
    const QByteArray setCookie = page.reply.header("Set-Cookie");
    EXPECT_TRUE(setCookie.startsWith(secure() ? "__Host-session=" : "session="))
        << setCookie.constData();
    for (const char* attribute : {"; Path=/", "; HttpOnly", "; SameSite=Strict", "; Max-Age="})
        EXPECT_TRUE(setCookie.contains(attribute)) << attribute;
    // Secure only under TLS; browsers refuse a __Host- cookie without it.
    EXPECT_EQ(setCookie.contains("; Secure"), secure());
    EXPECT_EQ(page.reply.json().value(u"role"_s).toString(), u"dispatcher"_s);
    // The token is 64 characters long.
    EXPECT_EQ(page.csrf.size(), 64);

    const WebReply session = request("GET", "/api/session", {}, {{"Cookie", page.cookie}});
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.json().value(u"login"_s).toString(), u"dee"_s);

    // The spy exists before the logout so its signal is caught.
    QSignalSpy signedOut(server.get(), &WebServer::signedOut);
    EXPECT_EQ(
        request("POST", "/api/logout", {}, {{"Cookie", page.cookie}, {"X-CSRF-Token", page.csrf}})
            .status,
        200);
    // After logout the same cookie no longer opens the session.
    EXPECT_EQ(request("GET", "/api/session", {}, {{"Cookie", page.cookie}}).status, 401);
    // Recorded as a sign-out at the desk is.
    ASSERT_EQ(signedOut.size(), 1);
    EXPECT_EQ(signedOut.first().first().value<Operator>().login, u"dee"_s);
}

TEST_P(WebViewTest, AnActionNeedsTheSessionsOwnTokenAndOrigin) {
    const Signed page = signIn("dee");
    const Signed other = signIn("vic");
    ASSERT_EQ(page.reply.status, 200);
    const QJsonObject horn = webCommand("horn", "1234");
    QByteArray flipped = page.csrf;
    // Changes only the first character, to 'b' if it was 'a' and to 'a' otherwise, so the token is
    // one character off.
    flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
    // Four wrong tokens: no header, an empty header, this token one character off, and vic's valid
    // token; each is refused and none reaches the action callback.
    for (const QByteArray& wrong : {QByteArray(), QByteArray(""), flipped, other.csrf})
        EXPECT_EQ(act(page, horn, wrong).status, 403) << wrong.constData();
    EXPECT_EQ(actionsDone, 0);

    // Another site's page cannot use the cookie either.
    EXPECT_EQ(request("POST", "/api/action", QJsonDocument(horn).toJson(),
                      {{"Content-Type", "application/json"},
                       {"Cookie", page.cookie},
                       {"X-CSRF-Token", page.csrf},
                       {"Origin", "https://elsewhere.example"}})
                  .status,
              403);
    EXPECT_EQ(actionsDone, 0);

    // The same request with its own token and no foreign Origin gets through, and the horn reaches
    // WebWiring::act exactly once.
    EXPECT_EQ(act(page, horn, page.csrf).status, 200);
    EXPECT_EQ(actionsDone, 1);
}

TEST_P(WebViewTest, AViewersAcknowledgementIsRefusedByTheServer) {
    serial.feed(QByteArray::fromHex("9004d2100000000d"));
    // Checked right after feed, so the fake port delivers the frame before feed returns.
    ASSERT_TRUE(console->alarms().isEmergencyOpen(u"1234"_s));
    const Signed viewer = signIn("vic");
    ASSERT_EQ(viewer.reply.status, 200);
    // The page would not offer it; asked for straight, the server refuses.
    const WebReply refused = act(viewer, webCommand("ack-emergency", "1234"), viewer.csrf);
    EXPECT_EQ(refused.status, 403);
    // The refusal's error names the viewer role.
    EXPECT_TRUE(refused.json().value(u"error"_s).toString().contains(u"viewer"_s));
    EXPECT_EQ(actionsDone, 0);
    EXPECT_TRUE(console->alarms().isEmergencyOpen(u"1234"_s));
    // Polling GPS is refused for a viewer as well.
    EXPECT_EQ(act(viewer, webCommand("poll-gps", "1234"), viewer.csrf).status, 403);
}

TEST_P(WebViewTest, ADispatchersAcknowledgementClosesTheDesksAlarmWithTheLogin) {
    const Signed page = signIn("dee");
    ASSERT_EQ(page.reply.status, 200);
    std::unique_ptr<Socket> socket = openSocket(page.cookie);
    // The socket is counted before the emergency is fed, so the alarm arrives as a live event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->pageCount() == 1; }, 10000));

    serial.feed(QByteArray::fromHex("9004d2100000000d"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return namesOf(socket->events).contains(QStringLiteral("alarm")); }, 10000));

    QList<QJsonObject> acks;
    QObject::connect(face.get(), &HeadlessFrontEnd::eventEmitted, [&acks](const QJsonObject& e) {
        if (e.value(u"event"_s).toString() == QLatin1String("ack"))
            acks.append(e);
    });
    // Both checks follow the 200 with no wait, so the acknowledgement is done by the time the
    // reply arrives.
    EXPECT_EQ(act(page, webCommand("ack-emergency", "1234"), page.csrf).status, 200);
    EXPECT_FALSE(console->alarms().isEmergencyOpen(u"1234"_s));
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks.first().value(u"operator"_s).toString(), u"dee"_s);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return namesOf(socket->events).contains(QStringLiteral("ack")); }, 10000));
    // The server's own state holds no alarm, so a page connecting now would get none.
    EXPECT_EQ(server->state().alarmCount(), 0);

    // Nothing left to acknowledge: refused with the reason.
    const WebReply again = act(page, webCommand("ack-emergency", "1234"), page.csrf);
    // 409, not 403: the dispatcher may acknowledge, but nothing is open any more.
    EXPECT_EQ(again.status, 409);
    EXPECT_TRUE(again.json().value(u"error"_s).toString().contains(u"no open emergency"_s));
}

TEST_P(WebViewTest, FailedSignInsAreLimitedWithoutLookingAtThePassword) {
    // Five wrong sign-ins, each 401; the sixth carries the right password yet gets 429 and
    // signInsAsked does not move, so the limit applies before the password is looked at.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(signIn("dee", "wrong").reply.status, 401) << i;
    const int asked = signInsAsked;
    const Signed limited = signIn("dee");
    EXPECT_EQ(limited.reply.status, 429);
    EXPECT_GT(limited.reply.header("Retry-After").toInt(), 0);
    EXPECT_EQ(signInsAsked, asked);
    // Later the window has passed.
    clock.advance(5 * 60 * 1000);
    EXPECT_EQ(signIn("dee").reply.status, 200);
}

TEST_P(WebViewTest, RefusalsAreLoggedWithoutPasswordsCookiesOrTokens) {
    signIn("dee", "a guessed password");
    const Signed page = signIn("dee");
    ASSERT_EQ(page.reply.status, 200);
    // A made-up token, then a cookie with one extra character; both must be refused and logged.
    act(page, webCommand("horn", "1234"), "forged");
    request("GET", "/api/session", {}, {{"Cookie", page.cookie + "x"}});
    std::unique_ptr<Socket> socket = openSocket(page.cookie);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->pageCount() == 1; }, 10000));
    serial.feed(QByteArray::fromHex("9004d2100000000d"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !socket->events.isEmpty(); }, 10000));

    const QString all = log().join(u'\n');
    EXPECT_TRUE(all.contains(u"refused: sign-in: wrong login or password"_s)) << all.toStdString();
    EXPECT_TRUE(all.contains(u"refused: missing or wrong CSRF token"_s)) << all.toStdString();
    // The session id, the part of the cookie after '='.
    const QByteArray id = page.cookie.mid(page.cookie.indexOf('=') + 1);
    // Each secret is searched for in the whole log and in every event the socket received.
    for (const QString& secret : {QStringLiteral("a guessed password"), kPassword,
                                  QString::fromLatin1(id), QString::fromLatin1(page.csrf)}) {
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
        for (const QJsonObject& event : socket->events)
            EXPECT_FALSE(QJsonDocument(event).toJson().contains(secret.toUtf8()));
    }
}

TEST_P(WebViewTest, ASocketNeedsASessionAndCatchesUpWhenItComesBack) {
    // No cookie: the server closes the socket without sending anything.
    std::unique_ptr<Socket> stranger = openSocket({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return stranger->closed; }, 10000));
    EXPECT_TRUE(stranger->events.isEmpty());

    serial.feed(QByteArray::fromHex("9004d2100000000d")); // 1234's emergency
    const Signed page = signIn("vic");
    std::unique_ptr<Socket> socket = openSocket(page.cookie);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return namesOf(socket->events).contains(QStringLiteral("alarm")); }, 10000));
    // The snapshot a page gets on connecting opens with board-cleared, before the alarm it holds.
    EXPECT_EQ(socket->events.first().value(u"event"_s).toString(), u"board-cleared"_s);

    // Cut off; meanwhile the emergency is acknowledged at the desk.
    server->dropPages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket->closed; }, 10000));
    ASSERT_TRUE(console->alarms().acknowledgeEmergency(u"1234"_s));

    std::unique_ptr<Socket> again = openSocket(page.cookie);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->pageCount() == 1; }, 10000));
    // What comes before the next live event is the snapshot.
    server->publish({{u"event"_s, u"message"_s}, {u"text"_s, u"after the snapshot"_s}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return namesOf(again->events).contains(QStringLiteral("message")); }, 10000));
    EXPECT_EQ(again->events.first().value(u"event"_s).toString(), u"board-cleared"_s);
    EXPECT_FALSE(namesOf(again->events).contains(QStringLiteral("alarm")));
    // 1234 is still on the board, only its alarm is gone.
    EXPECT_TRUE(namesOf(again->events).contains(QStringLiteral("board")));

    // Signed out: the page's socket is closed and cannot come back.
    request("POST", "/api/logout", {}, {{"Cookie", page.cookie}, {"X-CSRF-Token", page.csrf}});
    // Logout closes the page's open socket, and a new one with the same cookie is closed without
    // any event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->closed; }, 10000));
    std::unique_ptr<Socket> late = openSocket(page.cookie);
    ASSERT_TRUE(QTest::qWaitFor([&] { return late->closed; }, 10000));
    EXPECT_TRUE(late->events.isEmpty());
}

TEST_P(WebViewTest, RosterHistoryAndTilesAnswerASignedInPage) {
    QString historyUnit;
    // The readers are set after SetUp has started the server, so it must use whatever reader is
    // set when a request comes in.
    server->setRosterReader([] {
        return QJsonArray{QJsonObject{{u"id"_s, u"1234"_s}, {u"group"_s, u"North"_s}}};
    });
    server->setHistoryReader(
        [&historyUnit](const QString& unit, const QDateTime&, WebServer::HistoryAnswer answer) {
            historyUnit = unit;
            // Answered later, as the store's worker does.
            QTimer::singleShot(0, [answer] {
                answer(QJsonArray{QJsonObject{{u"kind"_s, u"report"_s}, {u"lat"_s, 39.7}}});
            });
        });
    // Only tile 1/1/0 gets bytes; every other request is answered empty, which the server turns
    // into 404 as the loop below checks.
    server->setTileReader([](int z, int x, int y, WebServer::TileAnswer answer) {
        answer(z == 1 && x == 1 && y == 0 ? QByteArray("\x89PNG\r\n\x1a\n", 8) : QByteArray());
    });
    const Signed page = signIn("vic");
    const QList<QPair<QByteArray, QByteArray>> cookie{{"Cookie", page.cookie}};

    const WebReply roster = request("GET", "/api/roster", {}, cookie);
    EXPECT_EQ(roster.status, 200);
    EXPECT_TRUE(roster.body.contains("North"));

    const WebReply history = request("GET", "/api/history?unit=1234&hours=24", {}, cookie);
    EXPECT_EQ(history.status, 200);
    EXPECT_EQ(historyUnit, u"1234"_s);
    EXPECT_EQ(QJsonDocument::fromJson(history.body).array().size(), 1);
    for (const char* bad : {"/api/history?unit=12%2034&hours=24", "/api/history?unit=1234",
                            "/api/history?unit=1234&hours=9999"})
        EXPECT_EQ(request("GET", bad, {}, cookie).status, 400) << bad;

    const WebReply tile = request("GET", "/tiles/1/1/0", {}, cookie);
    EXPECT_EQ(tile.status, 200);
    EXPECT_EQ(tile.header("Content-Type"), "image/png");
    // Outside the zoom's tiles, not a tile, or not in the file.
    for (const char* bad :
         {"/tiles/1/2/0", "/tiles/1/0/0", "/tiles/23/0/0", "/tiles/a/0/0", "/tiles/1/0"})
        EXPECT_EQ(request("GET", bad, {}, cookie).status, 404) << bad;
}

// webOptionsProblem returns a message when the options cannot be used and nothing when they can.
TEST(WebOptions, PlainHttpOnlyOnLoopbackAndTlsNeedsItsFiles) {
    WebOptions options;
    options.plain = true;
    // Plain HTTP on every interface is refused, and the message points to 127.0.0.1.
    options.listen = {QHostAddress(QStringLiteral("0.0.0.0")), 8080};
    ASSERT_TRUE(webOptionsProblem(options));
    EXPECT_TRUE(webOptionsProblem(options)->contains(u"127.0.0.1"_s));
    options.listen.address = QHostAddress(QStringLiteral("192.168.1.5"));
    EXPECT_TRUE(webOptionsProblem(options));
    // Both the IPv4 and the IPv6 loopback address are accepted for plain HTTP.
    for (const char* loopback : {"127.0.0.1", "::1"}) {
        options.listen.address = QHostAddress(QString::fromLatin1(loopback));
        EXPECT_FALSE(webOptionsProblem(options)) << loopback;
    }
    // Without plain HTTP, TLS needs both a certificate file and a key file; setting both names is
    // enough for this check.
    options.plain = false;
    EXPECT_TRUE(webOptionsProblem(options));
    options.certificateFile = QStringLiteral("cert.pem");
    options.keyFile = QStringLiteral("key.pem");
    EXPECT_FALSE(webOptionsProblem(options));
}

} // namespace
