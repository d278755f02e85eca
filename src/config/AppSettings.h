#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace mapvale {

class SettingsStore;

// The settings record: one field per stored key, named exactly as the key
// (the store's own spellings "PTTDealy" and "Buad1" included), so a reader
// finds a value by the name the store gives it. Every field starts at zero,
// false or the empty string; LoadSettings fills the record once at start-up,
// and the code that saves a changed value updates its field itself. The record
// is never written back as a whole.
struct AppSettings {
    // Section "Settings".
    QString PTTDealy;       // PTT delay of the interface unit in seconds, "0.1" to "2.5"
    QString ConsoleNum;     // this console's number on the radio system, "1" to "15"
    QString Speed;          // radio data speed, "1200" or "2400"
    QString ComPort;        // serial port number, "1" to "8"
    QString Buad1;          // line settings as once stored; the line is always 9600,N,8,1
    QString AIR;            // on-air (PTT) line polarity, "HI" or "LO"
    QString COR;            // carrier-operated relay polarity, "HI" or "LO"
    QString Trunking;       // "Trunking" or "Conv."
    qint16 Retry = 0;       // repeats of an unanswered command
    qint16 TimeOut = 0;     // kept and written back unchanged; nothing acts on it
    qint16 ValidateCOR = 0; // 1: the unit validates data with COR
    qint16 Q4470Enabled = 0;

    // Section "TolvanIO": what input n of a vehicle unit shows when on and off.
    QString M1On, M1Off, M2On, M2Off, M3On, M3Off, M4On, M4Off, M5On, M5Off;

    // Section "Communication".
    qint16 ConnectTypeS = 0; // 1: serial connection to the interface unit
    qint32 PortNum1 = 0;
    QString IPAddress1;

    // Section "MapType".
    QString MapType;

    // Section "CannedMsgs", keys "Message1_1" to "Message4_4": message m line l
    // is MessageLines[(m - 1) * 4 + (l - 1)].
    std::array<QString, 16> MessageLines;

    // Section "TimeZone".
    qint16 TimeZone = 0;
    bool Daylight = false;

    // Section "Options".
    qint16 SortVehicleList = 0;
    bool DebugEnabled = false; // the main window's "Enable Debug Dialog" box

    // The label of input n (1 to 5) in the given state: M<n>On or M<n>Off.
    // Empty for any other n.
    QString inputLabel(int n, bool on) const;
};

// What LoadSettings could not use: "Section/Key" of each stored value that
// did not convert to its field's type, in loading order.
struct LoadReport {
    QStringList badKeys;
};

// Reads every key into a fresh record, in a fixed order, with the defaults of
// a first run for absent keys; then stores "Path"/"AppPath" = appDir (without
// a trailing separator, in the platform's own separators). It writes no other
// key. A value that does not convert falls back to its key's default, is
// logged with section and key, and is listed in report; loading goes on with
// the next key.
AppSettings LoadSettings(SettingsStore& store, const QString& appDir, LoadReport* report = nullptr);

// Stored value forms, shared by the loader and the dialogs that re-read or
// write single keys. Numbers are decimal text (blanks around them are
// allowed); an integer is signed 16-bit, a long signed 32-bit. A flag is
// "True" or "False" in any letter case, or a whole number, non-zero meaning
// true; it is written as "True" or "False".
std::optional<qint16> toSettingInteger(const QString& text);
std::optional<qint32> toSettingLong(const QString& text);
std::optional<bool> toSettingFlag(const QString& text);
QString settingFlagText(bool value);

// One key read and converted; an absent key gives defaultValue, and so does a
// value that does not convert, which is then logged and added to report.
qint16 readSettingInteger(const SettingsStore& store, const QString& section, const QString& key,
                          qint16 defaultValue, LoadReport* report = nullptr);
qint32 readSettingLong(const SettingsStore& store, const QString& section, const QString& key,
                       qint32 defaultValue, LoadReport* report = nullptr);
bool readSettingFlag(const SettingsStore& store, const QString& section, const QString& key,
                     bool defaultValue, LoadReport* report = nullptr);

} // namespace mapvale
