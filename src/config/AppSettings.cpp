/*
 * Turns the stored text values into the typed AppSettings record. LoadSettings walks the sections
 * in a fixed order through a SectionReader, which holds the current section and sends each typed
 * read to readConverted. readConverted reads the text, converts it, and on failure logs the key,
 * lists it in the LoadReport and returns the default. The conversion helpers are also used by code
 * that reads or writes a single key. Loading writes nothing until every key has been read; then it
 * stores the one "Path"/"AppPath" value.
 */
#include "config/AppSettings.h"

#include "config/SettingsStore.h"

#include <QDir>

#include <utility>

namespace mapvale {

namespace {

// Input n's on and off labels, n = 1 to 5, in loading order.
using LabelField = QString AppSettings::*;
// Member pointers let LoadSettings and inputLabel share one table, so input n's key names and
// fields can never disagree: entry n - 1 is (M<n>On, M<n>Off).
constexpr std::array<std::pair<LabelField, LabelField>, 5> kInputLabelFields{{
    {&AppSettings::M1On, &AppSettings::M1Off},
    {&AppSettings::M2On, &AppSettings::M2Off},
    {&AppSettings::M3On, &AppSettings::M3Off},
    {&AppSettings::M4On, &AppSettings::M4Off},
    {&AppSettings::M5On, &AppSettings::M5Off},
}};

// Reads a key, converts it, and on a value that does not convert falls back
// to the default, logs the key and lists it in the report.
template <typename T, typename Convert>
T readConverted(const SettingsStore& store, const QString& section, const QString& key,
                T defaultValue, const QString& defaultText, Convert convert, const char* expected,
                LoadReport* report) {
    // An absent key gives defaultText, which converts back to defaultValue, so a missing key is
    // never logged or reported; only stored text that fails convert is.
    const QString text = store.GetSetting(section, key, defaultText);
    if (const std::optional<T> value = convert(text))
        return *value;
    const QString name = section + QLatin1Char('/') + key;
    qWarning("Setting %s holds \"%s\", which is not %s; using %s instead", qUtf8Printable(name),
             qUtf8Printable(text), expected, qUtf8Printable(defaultText));
    // report may be null; the warning is logged either way.
    if (report)
        report->badKeys.append(name);
    return defaultValue;
}

// The loader's view of the store: one section at a time, keys read in the
// order they are asked for.
class SectionReader {
public:
    SectionReader(const SettingsStore& store, LoadReport* report)
        : m_store(store), m_report(report) {}

    // Every read after this uses the new section until the next enter; before the first enter the
    // section is empty.
    void enter(QStringView section) { m_section = section.toString(); }

    QString text(const QString& key, const QString& defaultValue) const {
        return m_store.GetSetting(m_section, key, defaultValue);
    }
    qint16 integer(const QString& key, qint16 defaultValue) const {
        return readSettingInteger(m_store, m_section, key, defaultValue, m_report);
    }
    // A whole number that only makes sense from min to max; outside it
    // falls back like a value that does not convert.
    qint16 integerFrom(const QString& key, qint16 defaultValue, qint16 min, qint16 max,
                       const char* expected) const {
        // A value that parses but lies outside the range is treated like one that does not parse:
        // a stored Retry of "40" gives 40, fails the 0 to 15 check, and so falls back to 1 and is
        // reported with this function's own expected text.
        return readConverted<qint16>(
            m_store, m_section, key, defaultValue, QString::number(defaultValue),
            [min, max](const QString& text) -> std::optional<qint16> {
                const std::optional<qint16> value = toSettingInteger(text);
                if (value && *value >= min && *value <= max)
                    return value;
                return std::nullopt;
            },
            expected, m_report);
    }
    qint32 longInteger(const QString& key, qint32 defaultValue) const {
        return readSettingLong(m_store, m_section, key, defaultValue, m_report);
    }
    bool flag(const QString& key, bool defaultValue) const {
        return readSettingFlag(m_store, m_section, key, defaultValue, m_report);
    }

private:
    const SettingsStore& m_store;
    LoadReport* m_report;
    QString m_section;
};

// The program folder as stored: platform separators, no trailing separator
// unless the folder is a root ("/", "C:\").
QString appPathText(const QString& appDir) {
    // fromNativeSeparators runs first so cleanPath sees only "/": "/opt/mapvale//bin/" becomes
    // "/opt/mapvale/bin", while a root such as "/" keeps its separator.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(appDir)));
}

} // namespace

QString AppSettings::inputLabel(int n, bool on) const {
    // The check keeps the table index within 0 to 4; n = 0 or 6 gives an empty string instead of
    // reading past the array.
    if (n < 1 || n > static_cast<int>(kInputLabelFields.size()))
        return {};
    const auto& [onField, offField] = kInputLabelFields[static_cast<std::size_t>(n - 1)];
    return this->*(on ? onField : offField);
}

std::optional<qint16> toSettingInteger(const QString& text) {
    bool ok = false;
    // toShort rejects values beyond 16 bits and fractions, so "40000" or "1.5" gives nullopt
    // rather than a truncated number.
    const short value = text.toShort(&ok);
    return ok ? std::optional<qint16>(value) : std::nullopt;
}

std::optional<qint32> toSettingLong(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<qint32>(value) : std::nullopt;
}

std::optional<bool> toSettingFlag(const QString& text) {
    // Matching is on the trimmed text and ignores letter case: "TRUE" gives true, "-1" gives true,
    // "0" gives false, and "yes" gives nullopt.
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const qlonglong number = trimmed.toLongLong(&ok);
    return ok ? std::optional<bool>(number != 0) : std::nullopt;
}

QString settingFlagText(bool value) {
    // The written forms are the ones toSettingFlag accepts first, so a saved flag always reads
    // back to the same value.
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

qint16 readSettingInteger(const SettingsStore& store, const QString& section, const QString& key,
                          qint16 defaultValue, LoadReport* report) {
    return readConverted<qint16>(store, section, key, defaultValue, QString::number(defaultValue),
                                 toSettingInteger, "a whole number from -32768 to 32767", report);
}

qint32 readSettingLong(const SettingsStore& store, const QString& section, const QString& key,
                       qint32 defaultValue, LoadReport* report) {
    return readConverted<qint32>(store, section, key, defaultValue, QString::number(defaultValue),
                                 toSettingLong, "a whole number from -2147483648 to 2147483647",
                                 report);
}

bool readSettingFlag(const SettingsStore& store, const QString& section, const QString& key,
                     bool defaultValue, LoadReport* report) {
    return readConverted<bool>(store, section, key, defaultValue, settingFlagText(defaultValue),
                               toSettingFlag, "True, False or a whole number", report);
}

AppSettings LoadSettings(SettingsStore& store, const QString& appDir, LoadReport* report) {
    // The record starts from its in-class initialisers; keys read with the field as their default
    // (TimeOut, ConnectTypeS, TimeZone, Daylight) keep those values when absent.
    AppSettings s;
    SectionReader read(store, report);

    read.enter(u"Settings");
    s.PTTDealy = read.text(QStringLiteral("PTTDealy"), QStringLiteral("0.5"));
    s.ConsoleNum = read.text(QStringLiteral("ConsoleNum"), QStringLiteral("1"));
    s.Speed = read.text(QStringLiteral("Speed"), QStringLiteral("1200"));
    s.ComPort = read.text(QStringLiteral("ComPort"), QStringLiteral("1"));
    s.Buad1 = read.text(QStringLiteral("Buad1"), QStringLiteral("9600,n,8,1"));
    s.AIR = read.text(QStringLiteral("AIR"), QStringLiteral("HI"));
    s.COR = read.text(QStringLiteral("COR"), QStringLiteral("HI"));
    s.Trunking = read.text(QStringLiteral("Trunking"), QStringLiteral("Conv."));
    // A Retry of thousands would repeat one unanswered command for days.
    s.Retry = read.integerFrom(QStringLiteral("Retry"), 1, 0, 15, "a whole number from 0 to 15");
    // TimeOut, ConnectTypeS, TimeZone and Daylight keep the field's own value
    // when absent.
    s.TimeOut = read.integer(QStringLiteral("TimeOut"), s.TimeOut);
    s.ValidateCOR = read.integer(QStringLiteral("ValidateCOR"), 1);
    s.Q4470Enabled = read.integer(QStringLiteral("Q4470Enabled"), 0);

    read.enter(u"TolvanIO");
    // i = 0 reads "M1On" and "M1Off"; the defaults "On  " and "Off " are both padded to four
    // characters.
    for (std::size_t i = 0; i < kInputLabelFields.size(); ++i) {
        const auto& [onField, offField] = kInputLabelFields[i];
        const QString n = QString::number(i + 1);
        s.*onField = read.text(QLatin1Char('M') + n + QLatin1String("On"), QStringLiteral("On  "));
        s.*offField =
            read.text(QLatin1Char('M') + n + QLatin1String("Off"), QStringLiteral("Off "));
    }

    read.enter(u"Communication");
    s.ConnectTypeS = read.integer(QStringLiteral("ConnectTypeS"), s.ConnectTypeS);
    s.PortNum1 = read.longInteger(QStringLiteral("PortNum1"), 5200);
    s.IPAddress1 = read.text(QStringLiteral("IPAddress1"), QStringLiteral("255.255.255.255"));

    read.enter(u"MapType");
    s.MapType = read.text(QStringLiteral("MapType"), QStringLiteral("frmMap1"));

    read.enter(u"CannedMsgs");
    for (int message = 1; message <= 4; ++message) {
        for (int line = 1; line <= 4; ++line) {
            s.MessageLines[static_cast<std::size_t>((message - 1) * 4 + (line - 1))] =
                read.text(QStringLiteral("Message%1_%2").arg(message).arg(line),
                          QStringLiteral("Message%1, Line%2").arg(message).arg(line));
        }
    }

    read.enter(u"TimeZone");
    s.TimeZone = read.integer(QStringLiteral("TimeZone"), s.TimeZone);
    s.Daylight = read.flag(QStringLiteral("Daylight"), s.Daylight);

    read.enter(u"Options");
    s.SortVehicleList = read.integer(QStringLiteral("SortVehicleList"), 1);
    s.DebugEnabled = read.flag(QStringLiteral("DebugEnabled"), false);

    // This is the only write, made after all reads and even when report lists bad keys;
    // SaveSetting writes it straight through.
    store.SaveSetting(QStringLiteral("Path"), QStringLiteral("AppPath"), appPathText(appDir));
    return s;
}

} // namespace mapvale
