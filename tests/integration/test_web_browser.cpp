// The web view in a real browser: Debian's chromium, headless, driven by
// chromedriver, against the console's own wiring (store sign-in, actions
// through the headless face's dispatch) over plain HTTP on 127.0.0.1, with
// a console fed real frames. Skipped where chromium or chromedriver is not
// installed.
//
// With MAPVALE_WEB_SCREENSHOTS=DIR the page is also saved there at desktop
// and phone size with an emergency open.

#include "app/WebWiring.h"
#include "auth/PasswordHash.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/ManualClock.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/AlarmCenter.h"
#include "sim/PositionLine.h"
#include "sim/UnitFrames.h"
#include "store/Store.h"
#include "support/FakeSerialPort.h"
#include "support/WebDriver.h"
#include "unit/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// Both operators added in SetUp get this password's hash; signIn types it for whichever login it
// is given.
const QString kBrowserPassword = QStringLiteral("correct horse");
// Built once from the simulator; 1234's frame is fed in both tests, 300's only while the viewer's
// page is cut off.
const QByteArray kEmergency1234 = sim::emergencyReport(1234, 9).bytes();
const QByteArray kEmergency300 = sim::emergencyReport(300, 9).bytes();

// A position report of the unit near Denver.
QByteArray browserPosition(quint16 unit, double east) {
    // The fix time is fixed so the frames are the same on every run; east only moves the
    // longitude, e.g. 0.01 for unit 1234 gives -104.9803 against 296's -104.9903, so the two units
    // sit at different places.
    sim::Fix fix;
    fix.utc = QDateTime(QDate(2026, 3, 14), QTime(20, 5, 9), Qt::UTC);
    fix.latitude = 39.7392;
    fix.longitude = -104.9903 + east;
    fix.speedKnots = 20.0;
    fix.courseDegrees = 45.0;
    return sim::positionReport(unit, 9, 2, sim::positionLine(unit, 9, fix, 0x0001B0E0, 0x05))
        .bytes();
}

// Builds the chain each test drives: a settings file and Console on a fake serial port, the
// headless face, a Store holding two operators, WebWiring serving all of them over plain HTTP, and
// a headless browser. Members are destroyed in reverse order, so the browser and web wiring go
// before the store and console they were given, and dir goes last.
class WebBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before anything is built, so a machine without the browser creates no console,
        // store or server.
        if (!test::WebDriver::available())
            GTEST_SKIP() << "chromium and chromium-driver are not installed";
        ASSERT_TRUE(dir.isValid());
        // The settings file lives in the test's own temporary folder, so every test starts from an
        // empty file.
        settings = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
        console = std::make_unique<Console>(
            *settings, serial, clock, ConsoleOptions{dir.path(), QStringLiteral("/dev/fake0")});
        face = std::make_unique<HeadlessFrontEnd>(*console, [](const QByteArray&) {});
        store = std::make_unique<Store>(clock);
        ASSERT_TRUE(store->open(dir.path()));
        // The spy exists before either addOperator call, so both operatorsChanged signals are
        // counted; the wait below holds sign-in back until both have been signalled.
        QSignalSpy added(store.get(), &Store::operatorsChanged);
        store->addOperator(
            {QStringLiteral("dee"), QStringLiteral("Dee Dispatcher"), Role::Dispatcher, false},
            PasswordHash::hash(kBrowserPassword));
        store->addOperator(
            {QStringLiteral("vic"), QStringLiteral("Vic Viewer"), Role::Viewer, false},
            PasswordHash::hash(kBrowserPassword));
        ASSERT_TRUE(QTest::qWaitFor([&] { return added.size() == 2; }, 20000));
        console->startUp();

        WebOptions options;
        // Port 0 lets the system choose a free port; base reads the real one back from the server.
        options.listen = {QHostAddress(QHostAddress::LocalHost), 0};
        // Plain HTTP is accepted because the address is loopback, as the WebOptions test checks
        // for webOptionsProblem.
        options.plain = true;
        QString error;
        // start returns null and fills error when the wiring cannot start; the assertion prints
        // that text.
        web = WebWiring::start(*console, *face, *store, *settings, clock, options, &error);
        ASSERT_TRUE(web) << error.toStdString();
        base = QStringLiteral("http://127.0.0.1:%1/").arg(web->server().port());
        // Desktop size; the first test comes back to it after the phone-size shot.
        ASSERT_TRUE(browser.start(1280, 900)) << browser.errorString().toStdString();
    }

    // Loads the page, waits for the sign-in form to show, types the login and the shared password,
    // clicks, and waits for the console panel; if that never shows, the page's sign-in error text
    // is printed.
    void signIn(const QString& login) {
        ASSERT_TRUE(browser.navigate(base)) << browser.errorString().toStdString();
        ASSERT_TRUE(browser.waitUntil(u"return !document.getElementById('signin').hidden"_s));
        ASSERT_TRUE(browser.type(browser.find(u"#login"_s), login));
        ASSERT_TRUE(browser.type(browser.find(u"#password"_s), kBrowserPassword));
        ASSERT_TRUE(browser.click(browser.find(u"#signin-button"_s)));
        ASSERT_TRUE(browser.waitUntil(u"return !document.getElementById('console').hidden"_s))
            << browser.run(u"return document.getElementById('signin-error').textContent"_s)
                   .toString()
                   .toStdString();
        // Waiting until the server counts exactly one page means frames fed after signIn go to a
        // page that is already connected.
        ASSERT_TRUE(QTest::qWaitFor([&] { return web->server().pageCount() == 1; }, 15000));
    }

    // Each unit heard is one row, so two units' position reports give 2.
    int rowsShown() {
        return browser.run(u"return document.querySelectorAll('#board-body tr').length"_s).toInt();
    }

    // Does nothing unless MAPVALE_WEB_SCREENSHOTS is set; a file that cannot be opened is skipped
    // and the test goes on.
    void shoot(const char* name) {
        const QString folder = qEnvironmentVariable("MAPVALE_WEB_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(browser.screenshot());
    }

    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<SettingsStore> settings;
    // Console takes serial and clock in its constructor and is destroyed before both.
    test::FakeSerialPort serial;
    std::unique_ptr<Console> console;
    std::unique_ptr<HeadlessFrontEnd> face;
    std::unique_ptr<Store> store;
    std::unique_ptr<WebWiring> web;
    test::WebDriver browser;
    QString base;
};

TEST_F(WebBrowserTest, ADispatcherSeesTheBoardFillAndAcknowledgesAnEmergency) {
    signIn(QStringLiteral("dee"));
    EXPECT_EQ(rowsShown(), 0);

    // Two units, then 1234's emergency: the board must end with two rows, one of them marked as
    // the emergency.
    serial.feed(browserPosition(296, 0.0));
    serial.feed(browserPosition(1234, 0.01));
    serial.feed(kEmergency1234);
    ASSERT_TRUE(
        browser.waitUntil(u"return document.querySelectorAll('#board-body tr').length == 2"_s));
    ASSERT_TRUE(
        browser.waitUntil(u"return [...document.querySelectorAll('#alarm-list li')].some(li => "_s
                          u"li.textContent.includes('1234'))"_s));
    EXPECT_TRUE(browser.run(u"return document.querySelector('#board-body tr.emergency') !== null"_s)
                    .toBool());

    // The filter narrows the board.
    ASSERT_TRUE(browser.type(browser.find(u"#filter"_s), QStringLiteral("1234")));
    // Typing 1234 into the filter leaves only that unit's row of the two.
    EXPECT_TRUE(
        browser.waitUntil(u"return document.querySelectorAll('#board-body tr').length == 1"_s));

    shoot("web-desktop.png");
    // Phone size; the layout check that follows waits for the console panel to become a single
    // block column.
    ASSERT_TRUE(browser.setWindowSize(390, 844));
    // At phone width the page is one column.
    EXPECT_TRUE(browser.waitUntil(
        u"return getComputedStyle(document.getElementById('console')).display == 'block'"_s));
    shoot("web-phone.png");
    ASSERT_TRUE(browser.setWindowSize(1280, 900));

    // Acknowledgements are caught from the face's events, so the test sees which operator the
    // browser's click was recorded under.
    QList<QJsonObject> acks;
    QObject::connect(face.get(), &HeadlessFrontEnd::eventEmitted, [&acks](const QJsonObject& e) {
        if (e.value(u"event"_s).toString() == QLatin1String("ack"))
            acks.append(e);
    });
    // Only 1234's alarm is listed, so the first ack button is its own.
    ASSERT_TRUE(browser.click(browser.find(u"#alarm-list li button.ack"_s)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !acks.isEmpty(); }, 15000));
    EXPECT_EQ(acks.first().value(u"operator"_s).toString(), u"dee"_s);
    // Checked after the ack event has arrived, so the console's alarm state is already closed.
    EXPECT_FALSE(console->alarms().isEmergencyOpen(u"1234"_s));
    EXPECT_TRUE(
        browser.waitUntil(u"return document.querySelectorAll('#alarm-list li').length == 0"_s));
}

TEST_F(WebBrowserTest, AViewerIsRefusedAndAPageThatLosesItsSocketCatchesUp) {
    // Fed before sign-in, so the list must be filled from what the page receives on connecting
    // rather than from a live event.
    serial.feed(kEmergency1234);
    signIn(QStringLiteral("vic"));
    ASSERT_TRUE(
        browser.waitUntil(u"return document.querySelectorAll('#alarm-list li').length == 1"_s));
    // No button for a viewer, and the server refuses the request made
    // without the page's help.
    EXPECT_EQ(
        browser.run(u"return document.querySelectorAll('#alarm-list button').length"_s).toInt(), 0);
    // The driver passes its callback as the last argument; the script reads this session's csrf
    // token from /api/session and posts with it, so the 403 comes from the viewer's role and not
    // from a missing token. done receives the status, or the error text if a fetch fails.
    const QJsonValue status = browser.runAsync(QStringLiteral(R"(
        const done = arguments[arguments.length - 1];
        fetch('/api/session').then(r => r.json()).then(me =>
          fetch('/api/action', {method: 'POST', headers: {'Content-Type': 'application/json',
                'X-CSRF-Token': me.csrf}, body: JSON.stringify({cmd: 'ack-emergency', unit: '1234'})}))
          .then(r => done(r.status), e => done(String(e)));)"));
    EXPECT_EQ(status.toInt(), 403);
    EXPECT_TRUE(console->alarms().isEmergencyOpen(u"1234"_s));

    // The console cuts the socket; meanwhile the desk acknowledges 1234 and
    // 300 raises an emergency. The page says so and catches up.
    web->server().dropPages();
    // Waits until the page is really gone, so the acknowledgement and 300's emergency both happen
    // while it is disconnected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return web->server().pageCount() == 0; }, 15000));
    // Acknowledged straight on the alarm centre, as at the desk, not through the web.
    ASSERT_TRUE(console->alarms().acknowledgeEmergency(u"1234"_s));
    serial.feed(kEmergency300);
    // The count returning to 1 means the page reconnected by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return web->server().pageCount() == 1; }, 15000));
    // Exactly one item, and it is 300's: 1234's was acknowledged while the page was away and must
    // not come back.
    EXPECT_TRUE(browser.waitUntil(
        u"return [...document.querySelectorAll('#alarm-list li')].map(li => li.textContent)"_s
        u".join('|').includes('300') && document.querySelectorAll('#alarm-list li').length == 1"_s));
    // The banner keeps its text after it is hidden again, so the text shows the loss was reported
    // and hidden shows it was cleared once the page reconnected.
    EXPECT_TRUE(browser.run(u"return document.getElementById('banner').textContent"_s)
                    .toString()
                    .contains(u"Connection to the console lost"_s));
    EXPECT_TRUE(browser.run(u"return document.getElementById('banner').hidden"_s).toBool());
}

} // namespace
