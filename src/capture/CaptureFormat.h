#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace mapvale {

// One record of a capture of the serial line: bytes that crossed it in one
// direction at one time, as one read or one write of the console.
//
//   2026-03-14T20:05:09.250Z rx 99 00 65 52 00 00 00 0D
struct CaptureRecord {
    enum class Direction {
        Received, // "rx": from the line into the console
        Sent,     // "tx": written by the console onto the line
    };
    qint64 utcMs = 0; // milliseconds since 1970-01-01T00:00:00Z
    Direction direction = Direction::Received;
    QByteArray bytes; // never empty

    friend bool operator==(const CaptureRecord&, const CaptureRecord&) = default;
};

// The capture file format, version 1 (docs/capture.md): a text file of
// lines ending in LF. The first line names the format:
//
//   # mapvale-capture 1 ...
//
// then one record a line: the UTC time with milliseconds, "rx" or "tx", and
// the bytes in hexadecimal, two digits each, separated by single blanks.
// Other lines starting with '#' are comments; blank lines are ignored.
namespace capture {

inline constexpr int kFormatVersion = 1;

// The first line of every capture, with its LF.
QByteArray headerLine();
// A record as one line, with its LF. The record's bytes must not be empty.
QByteArray recordLine(const CaptureRecord& record);
// "2026-03-14T20:05:09.250Z"; empty for a time outside the years 1 to 9999.
QByteArray formatTime(qint64 utcMs);
// The reverse of formatTime, exactly that shape; false for anything else.
bool parseTime(QByteArrayView text, qint64* utcMs);
// True when the line (without its LF) is a first line this reader takes.
bool isHeaderLine(QByteArrayView line);

} // namespace capture

// What readCapture() made of a capture's text.
struct CaptureReadResult {
    // Set when the text is not a capture this reader knows (no first line
    // naming the format, or another version); nothing else was read then.
    QString refusal;
    // Every record that could be read, in the file's order.
    std::vector<CaptureRecord> records;
    // Lines that could not be read, "line 7: ..." (the first kMaxErrorTexts);
    // errorCount counts them all. Such lines are skipped.
    static constexpr int kMaxErrorTexts = 20;
    QStringList errors;
    qsizetype errorCount = 0;
    // The last line had no LF and could not be read: a write cut short, not
    // counted as an error.
    bool cutShortAtEnd = false;

    bool ok() const { return refusal.isEmpty() && errorCount == 0; }
};

// Reads a whole capture. Never throws and never gives up on a bad record
// line: it is reported and skipped.
CaptureReadResult readCapture(QByteArrayView text);
// Reads the file at path; false with error set when it cannot be read at all.
bool loadCaptureFile(const QString& path, CaptureReadResult* result, QString* error);

} // namespace mapvale
