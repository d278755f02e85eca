// The web view's pure parts: browser sessions, the sign-in limits, the
// requests a page sends, and the state a page catches up from.

#include "core/ManualClock.h"
#include "unit/QStringPrinter.h"
#include "web/LoginThrottle.h"
#include "web/WebRequests.h"
#include "web/WebSessions.h"
#include "web/WebState.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// Builds an enabled operator whose second field is the login upper-cased.
Operator webOperator(const QString& login, Role role) {
    return Operator{login, login.toUpper(), role, false};
}

// --- sessions ----------------------------------------------------------------

TEST(WebSessions, IdsAndTokensAre256RandomBitsAndNeverRepeat) {
    // The clock is never advanced, so only the token values are under test.
    ManualClock clock;
    WebSessions sessions(clock);
    const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    QSet<QByteArray> seen;
    // Across 200 sessions, each ID and CSRF token must be 64 lowercase hex characters, differ from
    // each other, and never repeat, whether as an ID or as a token.
    for (int i = 0; i < 200; ++i) {
        const WebSession session =
            sessions.create(webOperator(u"ann"_s, Role::Dispatcher), u"1.2.3.4"_s);
        EXPECT_TRUE(hex64.match(QString::fromLatin1(session.id)).hasMatch());
        EXPECT_TRUE(hex64.match(QString::fromLatin1(session.csrf)).hasMatch());
        EXPECT_NE(session.id, session.csrf);
        EXPECT_FALSE(seen.contains(session.id));
        EXPECT_FALSE(seen.contains(session.csrf));
        seen.insert(session.id);
        seen.insert(session.csrf);
    }
}

TEST(WebSessions, EndWhenIdleOrTooOldWhateverTheirUse) {
    ManualClock clock;
    // Limits are in seconds: 60 idle, 300 since creation, and at most 1000 sessions. The clock
    // advances in milliseconds.
    WebSessions sessions(clock, {/*idle*/ 60, /*absolute*/ 300, 1000});
    const WebSession session = sessions.create(webOperator(u"ann"_s, Role::Viewer), u"a"_s);
    // Used every 50 s it stays, until it is 300 s old.
    for (int step = 1; step < 6; ++step) {
        // Uses at 50 to 250 s keep the session alive, since each comes 50 s after the last.
        clock.advance(50'000);
        ASSERT_TRUE(sessions.use(session.id)) << step;
    }
    // At 300 s it is refused though only 50 s idle, so reaching the age limit exactly ends it. The
    // refusal also removes it, leaving size 0.
    clock.advance(50'000);
    EXPECT_FALSE(sessions.use(session.id));
    EXPECT_EQ(sessions.size(), 0);

    // Left alone for the idle limit, it ends.
    const WebSession idle = sessions.create(webOperator(u"ann"_s, Role::Viewer), u"a"_s);
    clock.advance(59'999);
    ASSERT_TRUE(sessions.use(idle.id));
    // Refused 60 s after its last use, so reaching the idle limit exactly ends it too.
    clock.advance(60'000);
    EXPECT_FALSE(sessions.use(idle.id));
}

TEST(WebSessions, TokensMatchOnlyExactly) {
    ManualClock clock;
    WebSessions sessions(clock);
    const WebSession session = sessions.create(webOperator(u"ann"_s, Role::Dispatcher), u"a"_s);
    EXPECT_TRUE(WebSessions::csrfMatches(session, session.csrf));
    QByteArray flipped = session.csrf;
    // Changes only the last hex digit, so the wrong token has the right length.
    flipped[63] = flipped[63] == 'a' ? 'b' : 'a';
    // An empty token, one digit changed, one digit short, one digit extra, and the session's own
    // ID all fail.
    for (const QByteArray& wrong :
         {QByteArray(), flipped, session.csrf.left(63), session.csrf + "0", session.id})
        EXPECT_FALSE(WebSessions::csrfMatches(session, wrong)) << wrong.constData();
    WebSession empty;
    // A session with no token matches nothing, not even an empty one.
    EXPECT_FALSE(WebSessions::csrfMatches(empty, QByteArray()));
}

TEST(WebSessions, SignOutAndChangedOperatorsEndSessions) {
    ManualClock clock;
    WebSessions sessions(clock);
    const Operator ann = webOperator(u"ann"_s, Role::Dispatcher);
    const Operator bob = webOperator(u"bob"_s, Role::Dispatcher);
    const Operator cy = webOperator(u"cy"_s, Role::Viewer);
    const WebSession a1 = sessions.create(ann, u"a"_s);
    const WebSession a2 = sessions.create(ann, u"b"_s);
    const WebSession b = sessions.create(bob, u"a"_s);
    const WebSession c = sessions.create(cy, u"a"_s);

    // remove ends only the session named, so Ann's other session still works.
    sessions.remove(a1.id);
    EXPECT_FALSE(sessions.use(a1.id));
    EXPECT_TRUE(sessions.use(a2.id));

    // Bob became a viewer, Cy was disabled, Ann is as she was.
    Operator bobNow = bob;
    bobNow.role = Role::Viewer;
    Operator cyNow = cy;
    cyNow.disabled = true;
    // endChanged takes the current operator list and ends the sessions whose operator changed role
    // or became disabled. Size 0 after removeLogin shows those sessions were removed, not merely
    // refused.
    sessions.endChanged({ann, bobNow, cyNow});
    EXPECT_TRUE(sessions.use(a2.id));
    EXPECT_FALSE(sessions.use(b.id));
    EXPECT_FALSE(sessions.use(c.id));

    sessions.removeLogin(QStringLiteral("ann"));
    EXPECT_EQ(sessions.size(), 0);
}

TEST(WebSessions, TheOldestGivesWayPastTheLimit) {
    ManualClock clock;
    // At most three sessions are held. Each of the four is made one second after the last, so the
    // first is the oldest and goes when the fourth arrives.
    WebSessions sessions(clock, {60, 300, 3});
    QList<WebSession> made;
    for (int i = 0; i < 4; ++i) {
        made.append(sessions.create(webOperator(u"ann"_s, Role::Viewer), u"a"_s));
        clock.advance(1000);
    }
    EXPECT_EQ(sessions.size(), 3);
    EXPECT_FALSE(sessions.use(made[0].id));
    EXPECT_TRUE(sessions.use(made[3].id));
}

// --- sign-in limits ------------------------------------------------------------

TEST(LoginThrottle, RefusesALoginAfterItsFailuresUntilTheyLeaveTheWindow) {
    ManualClock clock;
    // Limits are 10 failures per address and 3 per login, counted over a 60 s window, with 100
    // keys held.
    LoginThrottle throttle(clock, {/*address*/ 10, /*login*/ 3, /*window*/ 60, 100});
    // Failures fall at 0, 10 and 20 s. Before each, the login is still under 3, so there is no
    // wait.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.waitSeconds(u"1.1.1.1"_s, u"ann"_s), 0);
        throttle.failed(u"1.1.1.1"_s, u"ann"_s);
        clock.advance(10'000);
    }
    // The first failure (at 0 s) leaves the window at 60 s; it is 30 s now.
    EXPECT_EQ(throttle.waitSeconds(u"1.1.1.1"_s, u"ann"_s), 30);
    // From another address too: the login is what is guessed.
    EXPECT_EQ(throttle.waitSeconds(u"2.2.2.2"_s, u"ann"_s), 30);
    // Another login from the same address is free, because three failures are under the address
    // limit of 10.
    EXPECT_EQ(throttle.waitSeconds(u"1.1.1.1"_s, u"bob"_s), 0);
    // At 60 s the first failure leaves the window and two remain, under the limit.
    clock.advance(30'000);
    EXPECT_EQ(throttle.waitSeconds(u"1.1.1.1"_s, u"ann"_s), 0);
}

TEST(LoginThrottle, RefusesAnAddressThatTriesManyLogins) {
    ManualClock clock;
    LoginThrottle throttle(clock, {/*address*/ 4, /*login*/ 3, /*window*/ 60, 100});
    for (const QString& login : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
        throttle.failed(u"1.1.1.1"_s, login);
    // Four failures on four logins keep each login under 3 but reach the address limit of 4. A
    // fifth login from that address must therefore wait, while another address is free.
    EXPECT_GT(throttle.waitSeconds(u"1.1.1.1"_s, u"e"_s), 0);
    EXPECT_EQ(throttle.waitSeconds(u"2.2.2.2"_s, u"e"_s), 0);
}

TEST(LoginThrottle, ASuccessClearsTheLoginButNotTheAddress) {
    ManualClock clock;
    LoginThrottle throttle(clock, {/*address*/ 4, /*login*/ 2, /*window*/ 60, 100});
    throttle.failed(u"1.1.1.1"_s, u"ann"_s);
    throttle.failed(u"1.1.1.1"_s, u"ann"_s);
    // Two failures block Ann from any address.
    ASSERT_GT(throttle.waitSeconds(u"9.9.9.9"_s, u"ann"_s), 0);
    // Success clears Ann's failures but not the address's two. Bob and Cy then bring the address
    // to four, its limit, so even a new login from it must wait.
    throttle.succeeded(u"ann"_s);
    EXPECT_EQ(throttle.waitSeconds(u"9.9.9.9"_s, u"ann"_s), 0);
    throttle.failed(u"1.1.1.1"_s, u"bob"_s);
    throttle.failed(u"1.1.1.1"_s, u"cy"_s);
    EXPECT_GT(throttle.waitSeconds(u"1.1.1.1"_s, u"dee"_s), 0);
}

TEST(LoginThrottle, KeepsABoundedNumberOfAddresses) {
    ManualClock clock;
    // One failure blocks an address, and only 10 addresses are held. The login limit of 100 is
    // never reached, so only the dropping of addresses is under test.
    LoginThrottle throttle(clock, {/*address*/ 1, /*login*/ 100, /*window*/ 600, /*keys*/ 10});
    // Fifty addresses fail 1 ms apart, five times the number of keys held.
    for (int i = 0; i < 50; ++i) {
        throttle.failed(QStringLiteral("10.0.0.%1").arg(i), u"x"_s);
        clock.advance(1);
    }
    // The most recent are still held; the oldest gave way.
    EXPECT_GT(throttle.waitSeconds(u"10.0.0.49"_s, u"y"_s), 0);
    EXPECT_EQ(throttle.waitSeconds(u"10.0.0.0"_s, u"y"_s), 0);
}

// --- requests -------------------------------------------------------------------

struct LoginCase {
    const char* body;
    bool ok;
    const char* login;
};

TEST(WebRequests, SignInBodies) {
    // Logins are trimmed and lower-cased. A missing or empty password, a login that is not a
    // string or holds a space, an unknown key, a JSON array, a form body and an empty body are all
    // refused.
    const LoginCase cases[] = {
        {R"({"login":"Ann","password":"secret"})", true, "ann"},
        {R"({"login":" ann.smith ","password":"x"})", true, "ann.smith"},
        {R"({"login":"ann","password":""})", false, ""},
        {R"({"login":"ann"})", false, ""},
        {R"({"login":7,"password":"x"})", false, ""},
        {R"({"login":"ann","password":"x","role":"administrator"})", false, ""},
        {R"({"login":"a b","password":"x"})", false, ""},
        {R"(["ann","x"])", false, ""},
        {"login=ann&password=x", false, ""},
        {"", false, ""},
    };
    for (const LoginCase& c : cases) {
        QString why;
        const std::optional<LoginRequest> request = parseLoginRequest(c.body, &why);
        EXPECT_EQ(request.has_value(), c.ok) << c.body;
        // A parsed login comes back normalised, and a refusal must give a reason.
        if (request)
            EXPECT_EQ(request->login, QString::fromLatin1(c.login)) << c.body;
        else
            EXPECT_FALSE(why.isEmpty()) << c.body;
    }
    QString why;
    // A body whose password alone is kMaxWebBodyBytes long is refused for its size.
    EXPECT_FALSE(parseLoginRequest(
        R"({"login":"ann","password":")" + QByteArray(kMaxWebBodyBytes, 'x') + "\"}", &why));
}

struct ActionCase {
    const char* body;
    bool ok;
    Action action;
};

TEST(WebRequests, ActionBodiesAndTheRightTheyNeed) {
    // Commands starting with ack- need Acknowledge, poll-gps and stun need Command, and text-4410
    // needs Text. A unit must be a short string without spaces, a rule id must be a positive whole
    // number, and no extra key is allowed. The action given for refused cases is never compared.
    const ActionCase cases[] = {
        {R"({"cmd":"ack-emergency","unit":"101"})", true, Action::Acknowledge},
        {R"({"cmd":"ack-antenna","unit":"12"})", true, Action::Acknowledge},
        {R"({"cmd":"ack-rule","id":7})", true, Action::Acknowledge},
        {R"({"cmd":"poll-gps","unit":"101"})", true, Action::Command},
        {R"({"cmd":"stun","unit":"101"})", true, Action::Command},
        {R"({"cmd":"text-4410","unit":"12","lines":["hi"]})", true, Action::Text},
        // Only what a page may do: never a raw frame or clearing the board.
        {R"({"cmd":"raw","boxes":["01"]})", false, Action::Command},
        {R"({"cmd":"clear-board"})", false, Action::Command},
        {R"({"cmd":"quit"})", false, Action::Command},
        {R"({"cmd":"ack-emergency"})", false, Action::Acknowledge},
        {R"({"cmd":"ack-emergency","unit":101})", false, Action::Acknowledge},
        {R"({"cmd":"ack-emergency","unit":"1 01"})", false, Action::Acknowledge},
        {R"({"cmd":"ack-emergency","unit":"123456789"})", false, Action::Acknowledge},
        {R"({"cmd":"ack-emergency","unit":"101","by":"other"})", false, Action::Acknowledge},
        {R"({"cmd":"ack-rule","id":"7"})", false, Action::Acknowledge},
        {R"({"cmd":"ack-rule","id":1.5})", false, Action::Acknowledge},
        {R"({"cmd":"ack-rule","id":0})", false, Action::Acknowledge},
        {R"({"unit":"101"})", false, Action::Command},
        {"not json", false, Action::Command},
    };
    for (const ActionCase& c : cases) {
        QString why;
        const std::optional<WebAction> action = parseWebAction(c.body, &why);
        EXPECT_EQ(action.has_value(), c.ok) << c.body;
        if (action)
            EXPECT_EQ(action->action, c.action) << c.body;
        else
            EXPECT_FALSE(why.isEmpty()) << c.body;
    }
}

TEST(WebRequests, CookieValues) {
    // The header is split on semicolons, names and values are trimmed, and one pair of double
    // quotes is removed. The name must match whole, and a part without = gives nothing.
    const struct {
        const char* header;
        const char* value;
    } cases[] = {
        {"session=abc", "abc"},
        {"a=1; session=abc; b=2", "abc"},
        {"  session = abc ;", "abc"},
        {"session=\"abc\"", "abc"},
        {"xsession=abc", ""},
        {"sessionx=abc", ""},
        {"a=1;b", ""},
        {"", ""},
        {"session", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cookieValue(c.header, "session"), QByteArray(c.value)) << c.header;
}

TEST(WebRequests, ListenAddresses) {
    // An IPv6 host must be bracketed, so the unbracketed form with a port is refused. localhost
    // becomes the IPv4 loopback and port 0 is allowed. Other host names, a port over 65535 or not
    // a number, and a missing port or host are refused.
    const struct {
        const char* text;
        const char* address; // empty: refused
        int port;
    } cases[] = {
        {"127.0.0.1:8443", "127.0.0.1", 8443},
        {"0.0.0.0:443", "0.0.0.0", 443},
        {"[::1]:8080", "::1", 8080},
        {"localhost:80", "127.0.0.1", 80},
        {"127.0.0.1:0", "127.0.0.1", 0},
        {"::1:8080", "", 0},
        {"127.0.0.1", "", 0},
        {"127.0.0.1:65536", "", 0},
        {"127.0.0.1:port", "", 0},
        {"example.com:443", "", 0},
        {":443", "", 0},
    };
    for (const auto& c : cases) {
        QString why;
        const std::optional<ListenAddress> listen =
            parseListenAddress(QString::fromLatin1(c.text), &why);
        EXPECT_EQ(listen.has_value(), *c.address != 0) << c.text;
        if (listen) {
            EXPECT_EQ(listen->address, QHostAddress(QString::fromLatin1(c.address))) << c.text;
            EXPECT_EQ(listen->port, c.port) << c.text;
        }
    }
}

// --- the state a page catches up from ---------------------------------------------

QJsonObject webEvent(const QString& name, QJsonObject fields = {}) {
    // fields is taken by value, so the caller's object is not changed.
    fields.insert(QStringLiteral("event"), name);
    return fields;
}

// Flattens each event to its name, then :unit and =state when present. A board event for unit 1
// becomes "board:1", and a port event with state open becomes "port=open".
QStringList eventNames(const QList<QJsonObject>& events) {
    QStringList names;
    for (const QJsonObject& event : events) {
        QString name = event.value(u"event"_s).toString();
        if (event.contains(u"unit"_s))
            name += u':' + event.value(u"unit"_s).toString();
        if (event.contains(u"state"_s))
            name += u'=' + event.value(u"state"_s).toString();
        names.append(name);
    }
    return names;
}

TEST(WebState, SnapshotHoldsRowsOpenAlarmsAndTheLastLineWord) {
    WebState state;
    state.apply(
        webEvent(u"board"_s, {{u"unit"_s, u"2"_s}, {u"columns"_s, QJsonArray{u"2"_s, u"old"_s}}}));
    state.apply(webEvent(u"board"_s, {{u"unit"_s, u"1"_s}}));
    // Unit 2's second board event replaces its first, so the snapshot keeps the columns ending in
    // new.
    state.apply(
        webEvent(u"board"_s, {{u"unit"_s, u"2"_s}, {u"columns"_s, QJsonArray{u"2"_s, u"new"_s}}}));
    // A monitor event leaves nothing in the snapshot.
    state.apply(webEvent(u"monitor"_s, {{u"row"_s, u"8A"_s}}));
    state.apply(webEvent(u"silent"_s, {{u"unit"_s, u"1"_s}}));
    state.apply(webEvent(u"silent"_s, {{u"unit"_s, u"9"_s}})); // not on the board
    state.apply(webEvent(u"port"_s, {{u"state"_s, u"open"_s}}));
    state.apply(webEvent(u"alarm"_s, {{u"kind"_s, u"emergency"_s}, {u"unit"_s, u"2"_s}}));
    state.apply(webEvent(u"alarm"_s, {{u"kind"_s, u"antenna"_s}, {u"unit"_s, u"1"_s}}));
    state.apply(webEvent(u"alarm"_s, {{u"kind"_s, u"rule"_s}, {u"unit"_s, u"1"_s}, {u"id"_s, 7}}));
    state.apply(webEvent(u"alarm"_s,
                         {{u"kind"_s, u"emergency"_s}, {u"unit"_s, u"2"_s}})); // again: one alarm
    state.apply(webEvent(u"line"_s, {{u"state"_s, u"quiet"_s}}));
    // Only the last broker state, connected, is kept.
    state.apply(webEvent(u"broker"_s, {{u"state"_s, u"lost"_s}}));
    state.apply(webEvent(u"broker"_s, {{u"state"_s, u"connected"_s}}));

    const QList<QJsonObject> snapshot = state.snapshot();
    // The snapshot first clears the board, then gives the rows, the silent mark, the last port,
    // line and broker words, and the three open alarms.
    EXPECT_EQ(eventNames(snapshot),
              QStringList({u"board-cleared"_s, u"board:1"_s, u"board:2"_s, u"silent:1"_s,
                           u"port=open"_s, u"line=quiet"_s, u"broker=connected"_s, u"alarm:2"_s,
                           u"alarm:1"_s, u"alarm:1"_s}));
    EXPECT_EQ(snapshot[2].value(u"columns"_s).toArray().at(1).toString(), u"new"_s);

    // Acknowledged alarms leave it, each by its own key.
    state.apply(webEvent(u"ack"_s, {{u"unit"_s, u"2"_s}}));
    // The first ack carries only a unit, yet it clears unit 2's emergency alarm. The rule alarm is
    // cleared by kind, unit and id together.
    state.apply(webEvent(u"ack"_s, {{u"kind"_s, u"rule"_s}, {u"unit"_s, u"1"_s}, {u"id"_s, 7}}));
    EXPECT_EQ(state.alarmCount(), 1);
    // What remains is the antenna alarm, keyed by kind and unit.
    EXPECT_EQ(WebState::alarmKey(state.snapshot().last()), u"antenna/1"_s);
    state.apply(webEvent(u"ack"_s, {{u"kind"_s, u"antenna"_s}, {u"unit"_s, u"1"_s}}));
    EXPECT_EQ(state.alarmCount(), 0);

    // Heard again, a row is no longer silent.
    state.apply(webEvent(u"board"_s, {{u"unit"_s, u"1"_s}}));
    // A new board event for unit 1 has dropped its silent mark.
    EXPECT_FALSE(eventNames(state.snapshot()).contains(u"silent:1"_s));

    // board-cleared empties the rows.
    state.apply(webEvent(u"board-cleared"_s));
    EXPECT_EQ(state.rowCount(), 0);
}

} // namespace
