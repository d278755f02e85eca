/*
 * Tests CommSetup, the logic of the dialog that sets up the serial interface unit, run on
 * ConsoleHarness with a fake serial line, a front end that collects messages, a settings store and
 * a manual clock. Static helpers turn box texts into command values and list entries. Opening
 * sends what the stored options select and fills a CommSetupView; each choice sends one command
 * and stores its value at once, even when the send fails. Save checks and stores the retries, then
 * resends the whole set with timed pauses and reports its end through a callback.
 */
#include "ConsoleHarness.h"
#include "QStringPrinter.h"

#include "console/CommSetup.h"
#include "console/InterfaceUnit.h"

#include <QByteArrayList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace mapvale;
using namespace Qt::StringLiterals;
using mapvale::test::ConsoleHarness;
using mapvale::test::TimedWrite;

namespace {

// DLE, the command, then LF CR: the framing expected for COR=, PTT=, SPD= and encode.
QByteArray lfcr(const char* text) {
    return QByteArray(1, kDle) + text + QByteArrayLiteral("\n\r");
}
// DLE, the command, then CR alone: the framing expected for delay, CON=, trunk= and valid=.
QByteArray cr(const char* text) {
    return QByteArray(1, kDle) + text + QByteArrayLiteral("\r");
}
// ESC goes out alone, unframed, to stop MSK and to begin a save resend.
const QByteArray kEscByte = QByteArrayLiteral("\x1b");

TEST(CommSetupValues, CommandValuesFromTheBoxTexts) {
    // Seconds are turned into tenths written without a leading zero: "0.9" gives "9", "2.5" gives
    // "25"; "3.0", past the list's last entry, and an empty text give nullopt.
    EXPECT_EQ(CommSetup::delayTenths(QStringLiteral("0.9")), QStringLiteral("9"));
    EXPECT_EQ(CommSetup::delayTenths(QStringLiteral("1.0")), QStringLiteral("10"));
    EXPECT_EQ(CommSetup::delayTenths(QStringLiteral("2.5")), QStringLiteral("25"));
    EXPECT_EQ(CommSetup::delayTenths(QStringLiteral("3.0")), std::nullopt);
    EXPECT_EQ(CommSetup::delayTenths(QString()), std::nullopt);

    // The trimmed decimal number becomes uppercase hex: 12 gives C, 15 gives F.
    EXPECT_EQ(CommSetup::consoleHex(QStringLiteral("9")), QStringLiteral("9"));
    EXPECT_EQ(CommSetup::consoleHex(QStringLiteral("12")), QStringLiteral("C"));
    EXPECT_EQ(CommSetup::consoleHex(QStringLiteral(" 15 ")), QStringLiteral("F"));
    EXPECT_EQ(CommSetup::consoleHex(QStringLiteral("x")), std::nullopt);

    // "Com N" becomes N; any other name is kept whole.
    EXPECT_EQ(CommSetup::comPortSetting(QStringLiteral("Com 3")), QStringLiteral("3"));
    EXPECT_EQ(CommSetup::comPortSetting(QStringLiteral("/dev/ttyUSB0")),
              QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(CommSetup::comPortSetting(QStringLiteral("3")), QStringLiteral("3"));
}

TEST(CommSetupValues, ListEntries) {
    const QStringList delays = CommSetup::pttDelayEntries();
    // Tenths from 0.1 to 2.5 make 25 entries, so 1.0 sits at index 9 and 2.0 at index 19.
    ASSERT_EQ(delays.size(), 25);
    EXPECT_EQ(delays.first(), QStringLiteral("0.1"));
    EXPECT_EQ(delays.at(9), QStringLiteral("1.0"));
    EXPECT_EQ(delays.at(19), QStringLiteral("2.0"));
    EXPECT_EQ(delays.last(), QStringLiteral("2.5"));
    EXPECT_EQ(CommSetup::consoleEntries().size(), 15);
    // The listed ports first, then the computer's own, each once; Windows
    // names lose their device prefix.
    EXPECT_EQ(
        CommSetup::comPortEntries({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("\\\\.\\COM9"),
                                   QStringLiteral("/dev/ttyUSB0")}),
        (QStringList{QStringLiteral("Com 1"), QStringLiteral("Com 2"), QStringLiteral("Com 3"),
                     QStringLiteral("Com 4"), QStringLiteral("Com 5"), QStringLiteral("Com 6"),
                     QStringLiteral("Com 7"), QStringLiteral("Com 8"),
                     QStringLiteral("/dev/ttyUSB0"), QStringLiteral("COM9")}));
    // A port that a numbered entry opens is not listed a second time.
    const struct {
        PortNaming naming;
        QStringList system;
        QString extra;
    } numbered[] = {
        {PortNaming::Posix, {u"/dev/ttyS0"_s, u"/dev/ttyS7"_s, u"/dev/ttyS8"_s}, u"/dev/ttyS8"_s},
        {PortNaming::Windows, {u"\\\\.\\COM1"_s, u"com8"_s, u"COM10"_s}, u"COM10"_s},
    };
    // Com N opens /dev/ttyS(N-1) on Posix and COMN on Windows, so ttyS0 and ttyS7, or COM1 and
    // com8 whatever their prefix or case, repeat Com 1 and Com 8; only the third port is added,
    // giving 8 + 1 = 9 entries.
    for (const auto& c : numbered) {
        const QStringList entries = CommSetup::comPortEntries(c.system, c.naming);
        EXPECT_EQ(entries.size(), 9) << entries.join(u',').toStdString();
        EXPECT_EQ(entries.last(), c.extra);
    }
}

// Fixture that keeps the dialog and the view its opening returned, so tests can act on it
// afterwards.
class CommSetupTest : public ConsoleHarness {
protected:
    void openDialog() {
        ASSERT_TRUE(start());
        setup = std::make_unique<CommSetup>(*console);
        view = setup->open();
    }
    // Counts how often the port error message reached the front end.
    int portErrors() const {
        return static_cast<int>(frontEnd.messages.count(Console::portErrorMessage()));
    }

    std::unique_ptr<CommSetup> setup;
    CommSetupView view;
};

// With nothing stored, COR and AIR default to HI and validation to on; opening both sends these
// three commands in order and stores them.
TEST_F(CommSetupTest, FirstOpeningOnAnEmptyStore) {
    openDialog();
    EXPECT_EQ(serial.writes, (QByteArrayList{lfcr("COR=HI"), lfcr("PTT=HI"), cr("valid=y")}));
    EXPECT_EQ(stored(QStringLiteral("COR")), QStringLiteral("HI"));
    EXPECT_EQ(stored(QStringLiteral("AIR")), QStringLiteral("HI"));
    EXPECT_EQ(stored(QStringLiteral("ValidateCOR")), QStringLiteral("1"));

    EXPECT_EQ(view.cor, OptionSelection::High);
    EXPECT_EQ(view.air, OptionSelection::High);
    EXPECT_TRUE(view.validate);
    EXPECT_EQ(view.console, QStringLiteral("1"));
    EXPECT_EQ(view.speed, QStringLiteral("1200"));
    EXPECT_EQ(view.comPort, QStringLiteral("1"));
    EXPECT_EQ(view.baud, QStringLiteral("9600,N,8,1"));
    EXPECT_EQ(view.type, QStringLiteral("Conv."));
    EXPECT_EQ(view.pttDelay, QStringLiteral("0.5"));
    EXPECT_EQ(view.retry, QStringLiteral("1"));
}

TEST_F(CommSetupTest, OpeningSendsWhatTheStoredOptionsSelect) {
    struct Case {
        const char* cor;
        const char* air;
        const char* validate;
        QByteArrayList expected;
    };
    const Case cases[] = {
        {"LO", "LO", "0", {lfcr("COR=LO"), lfcr("PTT=LO")}},
        {"HI", "LO", "1", {lfcr("COR=HI"), lfcr("PTT=LO"), cr("valid=y")}},
        // A value that selects neither option sends nothing for it.
        {"XX", "", "0", {}},
    };
    ASSERT_TRUE(start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cor);
        // COR and AIR go through the store, while validation is set on the console's settings
        // record; a fresh CommSetup then opens with these values.
        save(QStringLiteral("Settings"), QStringLiteral("COR"), QString::fromLatin1(c.cor));
        save(QStringLiteral("Settings"), QStringLiteral("AIR"), QString::fromLatin1(c.air));
        console->settings().ValidateCOR = static_cast<qint16>(QByteArray(c.validate).toShort());
        serial.writes.clear();
        CommSetup fresh(*console);
        fresh.open();
        EXPECT_EQ(serial.writes, c.expected);
    }
}

TEST_F(CommSetupTest, EachChoiceSendsItsCommandAndStoresAtOnce) {
    struct Case {
        const char* name;
        std::function<bool(CommSetup&)> act;
        QByteArray bytes;
        const char* key;
        const char* value;
    };
    // Each action returns whether its command was sent; the key and value say what must be stored,
    // or nullptr when the action stores nothing.
    const auto text = [](const char* t) { return QString::fromLatin1(t); };
    const Case cases[] = {
        {"delay 1.0", [&](CommSetup& s) { return s.pttDelayChosen(text("1.0")); }, cr("delay10"),
         "PTTDealy", "1.0"},
        {"delay 0.9", [&](CommSetup& s) { return s.pttDelayChosen(text("0.9")); }, cr("delay9"),
         "PTTDealy", "0.9"},
        {"delay 2.5", [&](CommSetup& s) { return s.pttDelayChosen(text("2.5")); }, cr("delay25"),
         "PTTDealy", "2.5"},
        {"console 12", [&](CommSetup& s) { return s.consoleChosen(text("12")); }, cr("CON=C"),
         "ConsoleNum", "12"},
        {"console with blanks", [&](CommSetup& s) { return s.consoleChosen(text(" 7 ")); },
         cr("CON=7"), "ConsoleNum", "7"},
        {"speed 2400", [&](CommSetup& s) { return s.speedChosen(text("2400")); }, lfcr("SPD=24"),
         "Speed", "2400"},
        {"trunking", [&](CommSetup& s) { return s.typeChosen(text("Trunking")); }, cr("trunk=y"),
         "Trunking", "Trunking"},
        {"conventional", [&](CommSetup& s) { return s.typeChosen(text("Conv.")); }, cr("trunk=n"),
         "Trunking", "Conv."},
        {"typed radio type", [&](CommSetup& s) { return s.typeChosen(text("x")); }, cr("trunk=x"),
         "Trunking", "x"},
        {"on air low", [](CommSetup& s) { return s.airLow(); }, lfcr("PTT=LO"), "AIR", "LO"},
        {"on air high", [](CommSetup& s) { return s.airHigh(); }, lfcr("PTT=HI"), "AIR", "HI"},
        {"COR low", [](CommSetup& s) { return s.corLow(); }, lfcr("COR=LO"), "COR", "LO"},
        {"COR high", [](CommSetup& s) { return s.corHigh(); }, lfcr("COR=HI"), "COR", "HI"},
        {"validate off", [](CommSetup& s) { return s.validateChanged(false); }, cr("valid=n"),
         "ValidateCOR", "0"},
        {"encode MSK", [](CommSetup& s) { return s.encodeMsk(); }, lfcr("encode"), nullptr,
         nullptr},
        {"stop", [](CommSetup& s) { return s.stopMsk(); }, kEscByte, nullptr, nullptr},
    };
    openDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serial.writes.clear();
        EXPECT_TRUE(c.act(*setup));
        // Each action writes exactly one command, nothing more.
        EXPECT_EQ(serial.writes, QByteArrayList{c.bytes});
        if (c.key) {
            EXPECT_EQ(stored(QString::fromLatin1(c.key)), QString::fromLatin1(c.value));
        }
    }
    EXPECT_EQ(portErrors(), 0);
    // The record follows the store.
    EXPECT_EQ(console->settings().Speed, QStringLiteral("2400"));
    EXPECT_EQ(console->settings().ConsoleNum, QStringLiteral("7"));
    EXPECT_EQ(console->settings().ValidateCOR, 0);
}

TEST_F(CommSetupTest, DelayTextThatFormsNoValueSendsTheLastOneAgain) {
    // Opening stores nothing new, so "0.5" stays the value in use.
    openDialog(); // stored "0.5": the value used until one is formed
    serial.writes.clear();
    setup->pttDelayChosen(QStringLiteral("x"));
    setup->pttDelayChosen(QStringLiteral("1.2"));
    setup->pttDelayChosen(QStringLiteral("5 Sec"));
    // "x" forms no value, so the stored text goes out as it stands, "delay0.5"; "1.2" forms 12,
    // and "5 Sec" forms none, so 12 is sent again while the raw text is still stored.
    EXPECT_EQ(serial.writes, (QByteArrayList{cr("delay0.5"), cr("delay12"), cr("delay12")}));
    EXPECT_EQ(stored(QStringLiteral("PTTDealy")), QStringLiteral("5 Sec"));
}

TEST_F(CommSetupTest, FailedWritesAreToldAndTheValueIsStoredAnyway) {
    openDialog();
    frontEnd.messages.clear();
    serial.writes.clear();
    serial.setWriteFailure(QStringLiteral("Input/output error"));
    // Each failed write returns false and shows one port error, yet the store already holds the
    // new value.
    EXPECT_FALSE(setup->airLow());
    EXPECT_FALSE(setup->speedChosen(QStringLiteral("2400")));
    EXPECT_EQ(portErrors(), 2);
    EXPECT_EQ(stored(QStringLiteral("AIR")), QStringLiteral("LO"));
    EXPECT_EQ(stored(QStringLiteral("Speed")), QStringLiteral("2400"));

    // A console entry that is not a number cannot be sent, but is stored.
    serial.setWriteFailure({});
    // "abc" has no hex form: nothing is written, but it is told as a port error and stored.
    EXPECT_FALSE(setup->consoleChosen(QStringLiteral("abc")));
    EXPECT_TRUE(serial.writes.isEmpty());
    EXPECT_EQ(portErrors(), 3);
    EXPECT_EQ(stored(QStringLiteral("ConsoleNum")), QStringLiteral("abc"));

    // With the port closed the box still changes the setting, silently.
    serial.close();
    // With the port closed nothing is sent and no message is shown, yet the call returns true and
    // the value is stored.
    EXPECT_TRUE(setup->validateChanged(true));
    EXPECT_EQ(portErrors(), 3);
    EXPECT_EQ(stored(QStringLiteral("ValidateCOR")), QStringLiteral("1"));
}

TEST_F(CommSetupTest, OpeningWithThePortClosedOpensItFirst) {
    ASSERT_TRUE(start());
    serial.close();
    CommSetup fresh(*console);
    fresh.open();
    EXPECT_TRUE(serial.isOpen());
    // start opened the port once and the dialog opened it again, then sent the three default
    // commands.
    EXPECT_EQ(serial.openCount(), 2);
    EXPECT_EQ(serial.writes.size(), 3);
}

TEST_F(CommSetupTest, ChoosingAComPortReopensTheLineThereAndStoresIt) {
    openDialog();
    serial.writes.clear();
    // "Com 3" reopens the line at /dev/ttyS2 and stores "3"; choosing a port sends nothing to the
    // unit, and a fresh dialog shows the stored port.
    EXPECT_TRUE(setup->comPortChosen(QStringLiteral("Com 3")));
    EXPECT_EQ(serial.deviceName(), QStringLiteral("/dev/ttyS2"));
    EXPECT_EQ(serial.openCount(), 2);
    EXPECT_EQ(stored(QStringLiteral("ComPort")), QStringLiteral("3"));
    EXPECT_TRUE(serial.writes.isEmpty()); // nothing for the unit
    EXPECT_EQ(CommSetup(*console).open().comPort, QStringLiteral("3"));

    EXPECT_TRUE(setup->comPortChosen(QStringLiteral("/dev/pts/7")));
    EXPECT_EQ(serial.deviceName(), QStringLiteral("/dev/pts/7"));
    EXPECT_EQ(stored(QStringLiteral("ComPort")), QStringLiteral("/dev/pts/7"));

    // A port that does not open is stored all the same and told once.
    serial.setOpenFailure(QStringLiteral("No such file or directory"));
    // The failed open returns false, leaves the port closed, stores "5" and shows a single port
    // error.
    EXPECT_FALSE(setup->comPortChosen(QStringLiteral("Com 5")));
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(stored(QStringLiteral("ComPort")), QStringLiteral("5"));
    EXPECT_EQ(portErrors(), 1);
}

// Fixture with a serial connection (ConnectTypeS 1) and a stored TimeOut of 7 that save must leave
// alone; writes and messages from opening are cleared, and the controls hold delay 1.0, speed
// 2400, Trunking, console 12, COR low and on-air high.
class CommSaveTest : public CommSetupTest {
protected:
    void SetUp() override {
        CommSetupTest::SetUp();
        save(QStringLiteral("Communication"), QStringLiteral("ConnectTypeS"), QStringLiteral("1"));
        save(QStringLiteral("Settings"), QStringLiteral("TimeOut"), QStringLiteral("7"));
        openDialog();
        serial.writes.clear();
        frontEnd.messages.clear();
        controls = {QStringLiteral("1.0"), QStringLiteral("2400"), QStringLiteral("Trunking"),
                    QStringLiteral("12"),  OptionSelection::Low,   OptionSelection::High};
    }
    // The controls are handed over as a getter, so the resend reads them step by step; each end
    // appends whether the resend completed.
    CommSetup::SaveResult pressSave(const QString& retry) {
        return setup->save(
            retry, [this] { return controls; }, [this](bool completed) { ends << completed; });
    }

    CommSetupControls controls;
    QList<bool> ends;
};

// ESC and the delay go out at once, then each further command follows 250 ms after the previous
// one; the store also takes the control values, while TimeOut is untouched.
TEST_F(CommSaveTest, SaveStoresTheRetriesAndResendsTheSetWithItsPauses) {
    EXPECT_EQ(pressSave(QStringLiteral("5")), CommSetup::SaveResult::Resending);
    EXPECT_EQ(stored(QStringLiteral("Retry")), QStringLiteral("5"));
    EXPECT_EQ(stored(QStringLiteral("TimeOut")), QStringLiteral("7"));
    EXPECT_EQ(console->settings().Retry, 5);
    advance(2000);
    const std::vector<TimedWrite> expected = {
        {kEscByte, 0},      {cr("delay10"), 0},     {lfcr("SPD=24"), 250},  {cr("trunk=y"), 500},
        {cr("CON=C"), 750}, {lfcr("COR=LO"), 1000}, {lfcr("PTT=HI"), 1250},
    };
    EXPECT_EQ(transcript(), expected);
    EXPECT_EQ(ends, QList<bool>{true});
    EXPECT_EQ(stored(QStringLiteral("Speed")), QStringLiteral("2400"));
    EXPECT_EQ(stored(QStringLiteral("AIR")), QStringLiteral("HI"));
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

TEST_F(CommSaveTest, EachResendStepReadsItsControlWhenItRuns) {
    pressSave(QStringLiteral("3"));
    // By 600 ms the delay, SPD and trunk commands are out and CON= is due at 750, so the changed
    // controls are read at that step.
    advance(600);
    controls.console = QStringLiteral("3");
    controls.cor = OptionSelection::None;
    advance(2000);
    const QByteArrayList sent = serial.writes;
    EXPECT_TRUE(sent.contains(cr("CON=3")));
    EXPECT_FALSE(sent.contains(cr("CON=C")));
    EXPECT_EQ(sent.last(), lfcr("PTT=HI"));
    // Six writes: ESC, delay, SPD, trunk, CON=3 and PTT, the COR step sending nothing.
    EXPECT_EQ(sent.size(), 6); // no COR command with neither option selected
}

TEST_F(CommSaveTest, RetriesOutOfRangeAreRefused) {
    // Anything but a plain whole number in range is refused: 16 and -1 lie outside, fractions,
    // words, NaN, inf, "2.0", exponents, hex, an empty text and two numbers are no whole number.
    // One message is shown, and nothing is sent or stored.
    for (const char* retry :
         {"16", "-1", "15.6", "many", "nan", "NaN", "inf", "2.0", "1e1", "0x5", "", "3 3"}) {
        SCOPED_TRACE(retry);
        frontEnd.messages.clear();
        EXPECT_EQ(pressSave(QString::fromLatin1(retry)), CommSetup::SaveResult::Refused);
        EXPECT_EQ(frontEnd.messages, QStringList{CommSetup::retryRangeMessage()});
        EXPECT_TRUE(serial.writes.isEmpty());
        EXPECT_EQ(stored(QStringLiteral("Retry")), QStringLiteral("<absent>"));
    }
    // 0 is accepted; a second press during the resend reports Resending again but starts nothing,
    // so only one end arrives.
    EXPECT_EQ(pressSave(QStringLiteral("0")), CommSetup::SaveResult::Resending);
    EXPECT_EQ(pressSave(QStringLiteral("0")), CommSetup::SaveResult::Resending);
    clock->advance(2000);
    EXPECT_EQ(ends, QList<bool>{true}); // the second press while resending did nothing
}

TEST_F(CommSaveTest, WithoutASerialConnectionSaveOnlyCloses) {
    console->settings().ConnectTypeS = 0;
    // Without a serial connection save closes at once, never checking "16" and storing and sending
    // nothing.
    EXPECT_EQ(pressSave(QStringLiteral("16")), CommSetup::SaveResult::Close);
    clock->advance(2000);
    EXPECT_TRUE(serial.writes.isEmpty());
    EXPECT_TRUE(frontEnd.messages.isEmpty());
    EXPECT_EQ(stored(QStringLiteral("Retry")), QStringLiteral("<absent>"));
}

TEST_F(CommSaveTest, FailedWriteEndsTheResendWithOnePortError) {
    pressSave(QStringLiteral("2"));
    advance(300); // ESC, delay and SPD= are out
    // The failure hits the trunk step due at 500 ms.
    serial.setWriteFailure(QStringLiteral("Input/output error"));
    advance(300);
    serial.setWriteFailure({});
    // After the failure is cleared, the later steps are still never sent: the resend ended with
    // one port error and reported false.
    advance(3000);
    EXPECT_EQ(serial.writes, (QByteArrayList{kEscByte, cr("delay10"), lfcr("SPD=24")}));
    EXPECT_EQ(frontEnd.messages, QStringList{Console::portErrorMessage()});
    EXPECT_EQ(ends, QList<bool>{false});
    EXPECT_FALSE(setup->isSaving());
}

TEST_F(CommSaveTest, CancelStopsTheToneOnlyOnASerialConnection) {
    // On a serial connection cancel sends ESC to stop the tone.
    setup->cancel();
    EXPECT_EQ(serial.writes, QByteArrayList{kEscByte});

    serial.writes.clear();
    console->settings().ConnectTypeS = 0;
    setup->cancel();
    EXPECT_TRUE(serial.writes.isEmpty());

    // Failures are not told.
    console->settings().ConnectTypeS = 1;
    serial.close();
    // With the port closed, cancel shows no message.
    setup->cancel();
    EXPECT_TRUE(frontEnd.messages.isEmpty());
}

} // namespace
