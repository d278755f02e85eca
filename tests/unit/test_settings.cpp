/*
 * Checks how settings load from an INI store. Every key in a table lands in its own field, and a
 * value that fails to convert falls back to that key's default, is reported and logged, and lets
 * the rest load. Loading writes back nothing but Path/AppPath. Each file test works in its own
 * temporary folder, and a separate QSettings reader checks what is really on disk, independent of
 * the store. A scoped message handler captures the warnings logged, and the 16- and 32-bit
 * conversions, flag text and input labels are also checked directly.
 */
#include "config/AppSettings.h"
#include "config/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

using namespace mapvale;

namespace {

// The application folder handed to every load; it is stored under Path/AppPath with native
// separators.
const QString kAppDir = QStringLiteral("/opt/mapvale");

// Collects warnings while it lives, so a test can see what the loader logged.
class WarningLog {
public:
    // Installs collect and keeps the handler it replaced, then clears the shared lines so each log
    // starts empty. The lines are static because a message handler is a plain function with
    // nowhere else to put them, so two logs alive at once would share and clear the same list.
    WarningLog() : m_previous(qInstallMessageHandler(&WarningLog::collect)) { s_lines.clear(); }
    // Puts back the handler that was in place before, so warnings after the log is gone reach it
    // again.
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    QString text() const { return s_lines.join(QLatin1Char('\n')); }

private:
    // Keeps warnings only; debug, info and other messages are dropped.
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg)
            s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// A store in a file of its own in a fresh temporary folder.
class SettingsFileTest : public ::testing::Test {
protected:
    // A temporary folder that could not be created would leave every path invalid, so the test
    // stops here.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Each test defaults to one file, store.ini; the bad-value test passes its own names to get a
    // fresh file per case.
    QString path(const QString& name = QStringLiteral("store.ini")) const {
        return m_dir.filePath(name);
    }
    // What the file holds, read by a reader of its own.
    static QStringList storedKeys(const QString& file) {
        QSettings raw(file, QSettings::IniFormat);
        QStringList keys = raw.allKeys();
        keys.sort();
        return keys;
    }
    // Fills a store file in one write, as an earlier run of the console would
    // have left it.
    static void seed(const QString& file, const std::vector<std::pair<QString, QString>>& values) {
        QSettings raw(file, QSettings::IniFormat);
        for (const auto& [key, value] : values)
            raw.setValue(key, value);
    }
    static QString fileText(const QString& file) {
        QFile f(file);
        // Returns an empty string when the file cannot be opened, for example before anything was
        // written.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Removed with its contents when the fixture is destroyed, so no test sees another's file.
    QTemporaryDir m_dir;
};

QString number(qint64 value) {
    return QString::number(value);
}

// Lower-case text for comparing loaded flags; the store writes flags through settingFlagText,
// which gives "True" and "False" instead.
QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Every loaded key: where it lives, what its field shows after loading an
// empty store, and a value a store might hold together with what the field
// then shows.
struct KeyCase {
    QString section;
    QString key;
    QString defaultShown;
    QString stored;
    QString storedShown;
    // Reads one field back as text, numbers through number and flags through flagText, so every
    // case compares as strings.
    std::function<QString(const AppSettings&)> field;

    QString name() const { return section + QLatin1Char('/') + key; }
};

// The table both loading tests walk. Its order is the order of the SCOPED_TRACE output, and each
// key appears once.
std::vector<KeyCase> allKeys() {
    const auto text = [](const char* t) { return QString::fromLatin1(t); };
    std::vector<KeyCase> cases;
    const auto add = [&](const char* section, const char* key, const char* defaultShown,
                         const char* stored, const char* storedShown,
                         std::function<QString(const AppSettings&)> field) {
        cases.push_back({text(section), text(key), text(defaultShown), text(stored),
                         text(storedShown), std::move(field)});
    };
    // Text fields show exactly what is stored, so "1.2" stays "1.2" with no numeric parsing.
    add("Settings", "PTTDealy", "0.5", "1.2", "1.2", [](auto& s) { return s.PTTDealy; });
    add("Settings", "ConsoleNum", "1", "12", "12", [](auto& s) { return s.ConsoleNum; });
    add("Settings", "Speed", "1200", "2400", "2400", [](auto& s) { return s.Speed; });
    add("Settings", "ComPort", "1", "3", "3", [](auto& s) { return s.ComPort; });
    add("Settings", "Buad1", "9600,n,8,1", "4800,e,7,1", "4800,e,7,1",
        [](auto& s) { return s.Buad1; });
    add("Settings", "AIR", "HI", "LO", "LO", [](auto& s) { return s.AIR; });
    add("Settings", "COR", "HI", "LO", "LO", [](auto& s) { return s.COR; });
    add("Settings", "Trunking", "Conv.", "Trunking", "Trunking",
        [](auto& s) { return s.Trunking; });
    add("Settings", "Retry", "1", "15", "15", [](auto& s) { return number(s.Retry); });
    add("Settings", "TimeOut", "0", "30", "30", [](auto& s) { return number(s.TimeOut); });
    add("Settings", "ValidateCOR", "1", "0", "0", [](auto& s) { return number(s.ValidateCOR); });
    add("Settings", "Q4470Enabled", "0", "1", "1", [](auto& s) { return number(s.Q4470Enabled); });
    add("Communication", "ConnectTypeS", "0", "1", "1",
        [](auto& s) { return number(s.ConnectTypeS); });
    // 70000 does not fit 16 bits, so PortNum1 must be loaded through the 32-bit conversion.
    add("Communication", "PortNum1", "5200", "70000", "70000",
        [](auto& s) { return number(s.PortNum1); });
    add("Communication", "IPAddress1", "255.255.255.255", "10.0.0.7", "10.0.0.7",
        [](auto& s) { return s.IPAddress1; });
    add("MapType", "MapType", "frmMap1", "frmMap2", "frmMap2", [](auto& s) { return s.MapType; });
    add("TimeZone", "TimeZone", "0", "-5", "-5", [](auto& s) { return number(s.TimeZone); });
    // The stored "True" shows as "true" only after parsing to a bool and back through flagText.
    add("TimeZone", "Daylight", "false", "True", "true",
        [](auto& s) { return flagText(s.Daylight); });
    add("Options", "SortVehicleList", "1", "0", "0",
        [](auto& s) { return number(s.SortVehicleList); });
    add("Options", "DebugEnabled", "false", "True", "true",
        [](auto& s) { return flagText(s.DebugEnabled); });

    // Input labels: each stored value is its own key name, so two labels
    // swapped or paired with the wrong input show.
    add("TolvanIO", "M1On", "On  ", "M1On", "M1On", [](auto& s) { return s.M1On; });
    add("TolvanIO", "M1Off", "Off ", "M1Off", "M1Off", [](auto& s) { return s.M1Off; });
    add("TolvanIO", "M2On", "On  ", "M2On", "M2On", [](auto& s) { return s.M2On; });
    add("TolvanIO", "M2Off", "Off ", "M2Off", "M2Off", [](auto& s) { return s.M2Off; });
    add("TolvanIO", "M3On", "On  ", "M3On", "M3On", [](auto& s) { return s.M3On; });
    add("TolvanIO", "M3Off", "Off ", "M3Off", "M3Off", [](auto& s) { return s.M3Off; });
    add("TolvanIO", "M4On", "On  ", "M4On", "M4On", [](auto& s) { return s.M4On; });
    add("TolvanIO", "M4Off", "Off ", "M4Off", "M4Off", [](auto& s) { return s.M4Off; });
    add("TolvanIO", "M5On", "On  ", "M5On", "M5On", [](auto& s) { return s.M5On; });
    add("TolvanIO", "M5Off", "Off ", "M5Off", "M5Off", [](auto& s) { return s.M5Off; });
    for (int m = 1; m <= 4; ++m) {
        for (int l = 1; l <= 4; ++l) {
            // Flattens message m, line l into MessageLines: m = 2, l = 3 gives (1)·4 + 2 = 6, so
            // the array must hold the 16 lines message by message.
            const auto index = static_cast<std::size_t>((m - 1) * 4 + (l - 1));
            // The comma checks that a stored comma is not split into a list when loaded.
            const QString stored = QStringLiteral("Text %1.%2, with a comma").arg(m).arg(l);
            cases.push_back({QStringLiteral("CannedMsgs"),
                             QStringLiteral("Message%1_%2").arg(m).arg(l),
                             QStringLiteral("Message%1, Line%2").arg(m).arg(l), stored, stored,
                             [index](auto& s) { return s.MessageLines[index]; }});
        }
    }
    return cases;
}

QString latin1(const char* text) {
    return QString::fromLatin1(text);
}

// An empty store gives every default with no bad keys. Only Path/AppPath is created, and it reads
// back with native separators.
TEST_F(SettingsFileTest, EmptyStoreGivesEveryDefaultAndCreatesOnlyAppPath) {
    auto store = SettingsStore::openFile(path());
    LoadReport report;
    const AppSettings s = LoadSettings(*store, kAppDir, &report);

    for (const KeyCase& c : allKeys()) {
        SCOPED_TRACE(c.name().toStdString());
        EXPECT_EQ(c.field(s), c.defaultShown);
    }
    EXPECT_TRUE(report.badKeys.isEmpty());
    EXPECT_EQ(storedKeys(path()), QStringList{QStringLiteral("Path/AppPath")});
    EXPECT_EQ(store->GetSetting(QStringLiteral("Path"), QStringLiteral("AppPath"), {}),
              QDir::toNativeSeparators(kAppDir));
}

// A value under every key, as an earlier run left them: each lands in its
// own field, so a misspelt key ("PTTDelay", "Baud1") or two fields swapped
// shows up here.
TEST_F(SettingsFileTest, EveryKeyLoadsIntoItsOwnField) {
    // Path/AppPath is expected besides the seeded keys because every load writes it.
    QStringList written{QStringLiteral("Path/AppPath")};
    std::vector<std::pair<QString, QString>> values;
    for (const KeyCase& c : allKeys()) {
        values.emplace_back(c.name(), c.stored);
        written.append(c.name());
    }
    seed(path(), values);
    auto store = SettingsStore::openFile(path());
    LoadReport report;
    const AppSettings s = LoadSettings(*store, kAppDir, &report);

    for (const KeyCase& c : allKeys()) {
        SCOPED_TRACE(c.name().toStdString());
        EXPECT_EQ(c.field(s), c.storedShown);
    }
    EXPECT_TRUE(report.badKeys.isEmpty());
    written.sort();
    // Comparing sorted key lists catches any key loading wrote other than Path/AppPath.
    EXPECT_EQ(storedKeys(path()), written) << "loading wrote a key besides Path/AppPath";
}

// QSettings quotes values with blanks at either end; the labels "On  " and
// "Off " must come back from the file with their blanks.
TEST_F(SettingsFileTest, ValuesRoundTripThroughTheFileAsWritten) {
    // Blanks at either end, quotes, a semicolon, an at sign, commas and an empty value. The empty
    // one must come back empty and not as the caller's default "absent".
    const std::vector<std::pair<const char*, QString>> values = {
        {"M1On", QStringLiteral("On  ")},        {"M1Off", QStringLiteral("Off ")},
        {"M2On", QStringLiteral("  Door open")}, {"M2Off", QStringLiteral("a; b \"c\" @d")},
        {"M3On", QStringLiteral("9600,n,8,1")},  {"M3Off", QString()},
    };
    {
        // The writer lives in its own block, so it is gone before the reader opens the same file.
        auto writer = SettingsStore::openFile(path());
        EXPECT_EQ(writer->location(), path());
        for (const auto& [key, value] : values)
            writer->SaveSetting(QStringLiteral("TolvanIO"), latin1(key), value);
        // Written through at once: the file holds the values while the store is open.
        EXPECT_TRUE(fileText(path()).contains(QLatin1String("M1On=\"On  \"")));
        EXPECT_TRUE(fileText(path()).contains(QLatin1String("M1Off=\"Off \"")));
    }
    auto reader = SettingsStore::openFile(path());
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        EXPECT_EQ(
            reader->GetSetting(QStringLiteral("TolvanIO"), latin1(key), QStringLiteral("absent")),
            value);
    }
    // Called without a report, so loading must not need one.
    const AppSettings s = LoadSettings(*reader, kAppDir);
    EXPECT_EQ(s.inputLabel(1, true), QStringLiteral("On  "));
    EXPECT_EQ(s.inputLabel(1, false), QStringLiteral("Off "));
}

// A value that does not convert costs only its own key: the key falls back to
// its default, is reported and logged by name, and the keys after it load.
TEST_F(SettingsFileTest, BadValueFallsBackToItsDefaultAndLoadingGoesOn) {
    struct BadCase {
        const char* section;
        const char* key;
        const char* stored;
        std::function<bool(const AppSettings&)> isDefault;
    };
    // Retry refuses 16, 32767 and -1 although 15 loads, so its accepted range is narrower than 16
    // bits. The empty string is bad too, not treated as a missing key. The other cases go just
    // past the 16-bit or 32-bit range, or hold text that is no number or flag.
    const BadCase cases[] = {
        {"Settings", "Retry", "x", [](auto& s) { return s.Retry == 1; }},
        {"Settings", "Retry", "", [](auto& s) { return s.Retry == 1; }},
        {"Settings", "Retry", "32768", [](auto& s) { return s.Retry == 1; }},
        {"Settings", "Retry", "2.5", [](auto& s) { return s.Retry == 1; }},
        {"Settings", "Retry", "32767", [](auto& s) { return s.Retry == 1; }},
        {"Settings", "Retry", "16", [](auto& s) { return s.Retry == 1; }},
        {"Settings", "Retry", "-1", [](auto& s) { return s.Retry == 1; }},
        {"Settings", "ValidateCOR", "-32769", [](auto& s) { return s.ValidateCOR == 1; }},
        {"Settings", "TimeOut", "soon", [](auto& s) { return s.TimeOut == 0; }},
        {"Communication", "PortNum1", "2147483648", [](auto& s) { return s.PortNum1 == 5200; }},
        {"TimeZone", "Daylight", "maybe", [](auto& s) { return !s.Daylight; }},
        {"Options", "SortVehicleList", "all", [](auto& s) { return s.SortVehicleList == 1; }},
    };
    // Each case writes a new numbered file, so one case's bad value never carries into the next.
    int fileNumber = 0;
    for (const BadCase& c : cases) {
        const QString name = latin1(c.section) + QLatin1Char('/') + latin1(c.key);
        SCOPED_TRACE(
            (name + QStringLiteral(" = \"") + latin1(c.stored) + QLatin1Char('"')).toStdString());
        const QString file = path(QStringLiteral("bad%1.ini").arg(++fileNumber));
        // The three good keys sit in other sections and must still load past the bad one.
        seed(file, {{name, latin1(c.stored)},
                    {QStringLiteral("TolvanIO/M1On"), QStringLiteral("Lamp")},
                    {QStringLiteral("Communication/ConnectTypeS"), QStringLiteral("1")},
                    {QStringLiteral("Options/DebugEnabled"), QStringLiteral("True")}});
        auto store = SettingsStore::openFile(file);

        LoadReport report;
        // Built after the store opens and before loading, so it catches just the load's warnings.
        // It is destroyed each round, which puts the previous handler back.
        WarningLog log;
        const AppSettings s = LoadSettings(*store, kAppDir, &report);

        EXPECT_TRUE(c.isDefault(s));
        EXPECT_EQ(report.badKeys, QStringList{name});
        EXPECT_TRUE(log.text().contains(name)) << log.text().toStdString();
        EXPECT_EQ(s.M1On, QStringLiteral("Lamp"));
        EXPECT_EQ(s.ConnectTypeS, 1);
        EXPECT_TRUE(s.DebugEnabled);
        // Loading still writes AppPath despite the bad key.
        EXPECT_EQ(store->GetSetting(QStringLiteral("Path"), QStringLiteral("AppPath"), {}),
                  QDir::toNativeSeparators(kAppDir));
    }
}

// An operator who edits the file by hand may leave a comma unquoted, which
// QSettings reads as a list; the store still gives back the text.
TEST_F(SettingsFileTest, HandEditedValueWithCommasReadsAsText) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written by hand so the value has an unquoted comma, which QSettings reads as a list.
    // GetSetting must join it back into the original text.
    file.write("[Settings]\nBuad1=9600,n,8,1\n");
    file.close();
    auto store = SettingsStore::openFile(path());
    EXPECT_EQ(store->GetSetting(QStringLiteral("Settings"), QStringLiteral("Buad1"), {}),
              QStringLiteral("9600,n,8,1"));
}

// DebugEnabled is saved before Retry, yet the report lists Retry first. The order follows loading,
// not writing, and "yes" is refused as a flag.
TEST_F(SettingsFileTest, EveryBadKeyIsReportedInLoadingOrder) {
    auto store = SettingsStore::openFile(path());
    store->SaveSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"),
                       QStringLiteral("yes"));
    store->SaveSetting(QStringLiteral("Settings"), QStringLiteral("Retry"), QStringLiteral("x"));
    LoadReport report;
    WarningLog log;
    LoadSettings(*store, kAppDir, &report);
    EXPECT_EQ(report.badKeys, (QStringList{QStringLiteral("Settings/Retry"),
                                           QStringLiteral("Options/DebugEnabled")}));
}

TEST_F(SettingsFileTest, FlagAcceptsTrueFalseInAnyCaseOrANumber) {
    // Flags accept true and false in any case, with blanks trimmed, and any nonzero number counts
    // as true, so -1 is true.
    const std::pair<const char*, bool> cases[] = {
        {"false", false}, {"1", true},  {"TRUE", true}, {"True", true},
        {"False", false}, {"0", false}, {"-1", true},   {" true ", true},
    };
    auto store = SettingsStore::openFile(path());
    // The same key is overwritten each round, and each load must see the new value.
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        store->SaveSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"),
                           latin1(stored));
        LoadReport report;
        EXPECT_EQ(LoadSettings(*store, kAppDir, &report).DebugEnabled, expected);
        EXPECT_TRUE(report.badKeys.isEmpty());
    }
    EXPECT_EQ(settingFlagText(true), QStringLiteral("True"));
    EXPECT_EQ(settingFlagText(false), QStringLiteral("False"));
}

TEST(SettingsConversion, IntegersAreSigned16BitAndLongsSigned32Bit) {
    // Blanks are trimmed, and anything outside -32768..32767 or written in hex is refused.
    const std::pair<const char*, std::optional<qint16>> integers[] = {
        {"32767", 32767}, {"-32768", -32768},       {"32768", std::nullopt},
        {" 7 ", 7},       {"-32769", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : integers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(toSettingInteger(latin1(text)), expected);
    }
    const std::pair<const char*, std::optional<qint32>> longs[] = {
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"5200", 5200},
    };
    for (const auto& [text, expected] : longs) {
        SCOPED_TRACE(text);
        EXPECT_EQ(toSettingLong(latin1(text)), expected);
    }
}

TEST_F(SettingsFileTest, GetSettingGivesTheCallersDefaultAndNeverCreatesAKey) {
    auto store = SettingsStore::openFile(path());
    EXPECT_EQ(
        store->GetSetting(QStringLiteral("Settings"), QStringLiteral("Retry"), QStringLiteral("7")),
        QStringLiteral("7"));
    // Reading a missing key with the caller's default must not create the file at all.
    EXPECT_FALSE(QFile::exists(path()));

    store->SaveSetting(QStringLiteral("Settings"), QStringLiteral("PTTDealy"),
                       QStringLiteral("1.0"));
    // The lookup is exact: a key spelled "PTTDelay" does not find the saved "PTTDealy".
    EXPECT_EQ(store->GetSetting(QStringLiteral("Settings"), QStringLiteral("PTTDelay"),
                                QStringLiteral("absent")),
              QStringLiteral("absent"));
    // The same key in another section is absent too, giving the empty default.
    EXPECT_EQ(store->GetSetting(QStringLiteral("Other"), QStringLiteral("PTTDealy"), {}),
              QString());
    EXPECT_EQ(storedKeys(path()), QStringList{QStringLiteral("Settings/PTTDealy")});
    // The key is stored with its own spelling and case.
    EXPECT_TRUE(fileText(path()).contains(QLatin1String("[Settings]\nPTTDealy=1.0")))
        << fileText(path()).toStdString();
}

TEST_F(SettingsFileTest, AppPathIsStoredWithoutTrailingSeparator) {
    // A trailing separator is dropped, but the root "/" is kept as it is.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/opt/mapvale/"), QStringLiteral("/opt/mapvale")},
        {QStringLiteral("/opt/mapvale"), QStringLiteral("/opt/mapvale")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    auto store = SettingsStore::openFile(path());
    // One store serves every case, so each load overwrites the AppPath the previous one wrote.
    for (const auto& [appDir, stored] : cases) {
        SCOPED_TRACE(appDir.toStdString());
        LoadSettings(*store, appDir);
        EXPECT_EQ(store->GetSetting(QStringLiteral("Path"), QStringLiteral("AppPath"), {}),
                  QDir::toNativeSeparators(stored));
    }
}

TEST(SettingsRecord, InputLabelIsInputNInTheGivenState) {
    AppSettings s;
    s.M1On = QStringLiteral("M1On");
    s.M1Off = QStringLiteral("M1Off");
    s.M2On = QStringLiteral("M2On");
    s.M2Off = QStringLiteral("M2Off");
    s.M3On = QStringLiteral("M3On");
    s.M3Off = QStringLiteral("M3Off");
    s.M4On = QStringLiteral("M4On");
    s.M4Off = QStringLiteral("M4Off");
    s.M5On = QStringLiteral("M5On");
    s.M5Off = QStringLiteral("M5Off");
    // Inputs 1 to 5 map to their own On and Off fields; 0 and 6 are out of range and give an empty
    // string.
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(s.inputLabel(n, true), QStringLiteral("M%1On").arg(n));
        EXPECT_EQ(s.inputLabel(n, false), QStringLiteral("M%1Off").arg(n));
    }
    EXPECT_EQ(s.inputLabel(0, true), QString());
    EXPECT_EQ(s.inputLabel(6, false), QString());
}

} // namespace
