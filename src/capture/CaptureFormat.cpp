/*
 * Writes and reads capture text: a header line naming the format version, then one line per record
 * with a UTC time to the millisecond, a direction and the bytes as hex pairs. Times are converted
 * through Julian day numbers, with floorDiv keeping times before the epoch on the right day.
 * readCapture splits the text into lines, requires the header first and skips blank and comment
 * lines. It hands every other line to readRecord, collecting records and error texts without
 * stopping.
 */
#include "capture/CaptureFormat.h"

#include <QDate>
#include <QFile>

namespace mapvale {

namespace {

constexpr qint64 kMsPerDay = 86'400'000;
constexpr qint64 kJulianDayOfEpoch = 2'440'588; // 1970-01-01
// Upper-case digits: recordLine always writes upper case, while hexValue also reads lower case.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr QByteArrayView kHeaderStart = "# mapvale-capture ";

// Division rounding toward minus infinity rather than toward zero: floorDiv(-1, 86400000) gives 0
// - 1 = -1, so one millisecond before the epoch lands on the previous day.
qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Writes exactly width digits, zero-padded, most significant first; higher digits are dropped.
// value is expected to be non-negative and width at most 8 for the buffer: 7 at width 2 gives 07.
void appendDigits(QByteArray& out, int value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, width);
}

// The value of `width` decimal digits at text[at], or -1.
int digitsAt(QByteArrayView text, qsizetype at, int width) {
    // No bounds check here: parseTime has already required a length of 24.
    int value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The next run of non-blank characters from *at, which moves past it.
QByteArrayView nextToken(QByteArrayView line, qsizetype* at) {
    // At the end of the line it returns an empty view, which readRecord takes as no more bytes.
    while (*at < line.size() && isBlank(line[*at]))
        ++*at;
    const qsizetype start = *at;
    while (*at < line.size() && !isBlank(line[*at]))
        ++*at;
    return line.sliced(start, *at - start);
}

// One record line; the reason when it cannot be read.
QString readRecord(QByteArrayView line, CaptureRecord* record) {
    // nextToken skips leading blanks, so an indented record still reads.
    qsizetype at = 0;
    const QByteArrayView time = nextToken(line, &at);
    if (!capture::parseTime(time, &record->utcMs))
        return QStringLiteral("the time is not of the form 2026-03-14T20:05:09.250Z");
    const QByteArrayView direction = nextToken(line, &at);
    if (direction == "rx")
        record->direction = CaptureRecord::Direction::Received;
    else if (direction == "tx")
        record->direction = CaptureRecord::Direction::Sent;
    else
        return QStringLiteral("the direction must be rx or tx");
    // Starts empty, so the count in the byte error is the 1-based position of the bad token.
    record->bytes.clear();
    for (;;) {
        const QByteArrayView hex = nextToken(line, &at);
        if (hex.isEmpty())
            break;
        // Each token must be exactly two hex digits: F, ABC and 0x all fail.
        const int high = hex.size() == 2 ? hexValue(hex[0]) : -1;
        const int low = hex.size() == 2 ? hexValue(hex[1]) : -1;
        if (high < 0 || low < 0)
            return QStringLiteral("byte %1 is not two hexadecimal digits")
                .arg(record->bytes.size() + 1);
        record->bytes.append(static_cast<char>(high * 16 + low));
    }
    // A time and a direction alone do not make a record.
    if (record->bytes.isEmpty())
        return QStringLiteral("the record has no bytes");
    return {};
}

} // namespace

namespace capture {

QByteArray headerLine() {
    return QByteArrayLiteral("# mapvale-capture 1: one record a line, "
                             "<UTC time> <rx|tx> <bytes in hexadecimal>\n");
}

// After the prefix, the run of digits must be exactly 1, followed by the end, a colon or a blank:
// 1: and 1 text pass, while 10, 01 and 1x fail.
bool isHeaderLine(QByteArrayView line) {
    if (!line.startsWith(kHeaderStart))
        return false;
    const QByteArrayView rest = line.sliced(kHeaderStart.size());
    qsizetype digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (rest.first(digits) != "1")
        return false;
    return digits == rest.size() || rest[digits] == ':' || isBlank(rest[digits]);
}

QByteArray formatTime(qint64 utcMs) {
    // 90000000 ms gives days 1 and msOfDay 3600000, written 01:00:00.000 on the day after the
    // epoch; -1 gives days -1 and 23:59:59.999 on the day before it.
    const qint64 days = floorDiv(utcMs, kMsPerDay);
    const auto msOfDay = static_cast<int>(utcMs - days * kMsPerDay);
    const QDate date = QDate::fromJulianDay(kJulianDayOfEpoch + days);
    // Outside the years 1 to 9999 the four-digit year field cannot hold the year, so the result is
    // empty.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return {};
    QByteArray text;
    text.reserve(24);
    appendDigits(text, date.year(), 4);
    text.append('-');
    appendDigits(text, date.month(), 2);
    text.append('-');
    appendDigits(text, date.day(), 2);
    text.append('T');
    appendDigits(text, msOfDay / 3'600'000, 2);
    text.append(':');
    appendDigits(text, msOfDay / 60'000 % 60, 2);
    text.append(':');
    appendDigits(text, msOfDay / 1000 % 60, 2);
    text.append('.');
    appendDigits(text, msOfDay % 1000, 3);
    text.append('Z');
    return text;
}

bool parseTime(QByteArrayView text, qint64* utcMs) {
    // 2026-03-14T20:05:09.250Z
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return false;
    // digitsAt gives -1 for any non-digit, caught below. Month and day ranges are left to QDate,
    // which also rejects day 31 in a 30-day month; second 60 is refused.
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    const int ms = digitsAt(text, 20, 3);
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || ms < 0)
        return false;
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    *utcMs = (date.toJulianDay() - kJulianDayOfEpoch) * kMsPerDay + hour * 3'600'000LL +
             minute * 60'000LL + second * 1000LL + ms;
    return true;
}

QByteArray recordLine(const CaptureRecord& record) {
    Q_ASSERT(!record.bytes.isEmpty());
    QByteArray line = formatTime(record.utcMs);
    // Room for the direction with its blank, the LF, and a blank plus two digits per byte.
    line.reserve(line.size() + 4 + record.bytes.size() * 3);
    line.append(record.direction == CaptureRecord::Direction::Received ? " rx" : " tx");
    for (const char c : record.bytes) {
        const auto byte = static_cast<quint8>(c);
        line.append(' ');
        line.append(kHexDigits[byte >> 4]);
        line.append(kHexDigits[byte & 0x0F]);
    }
    line.append('\n');
    return line;
}

} // namespace capture

CaptureReadResult readCapture(QByteArrayView text) {
    CaptureReadResult result;
    qsizetype lineNumber = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        // A last line without LF runs to the end of the text; at then passes the end and stops the
        // loop, so a final LF does not make an extra empty line.
        qsizetype end = text.indexOf('\n', at);
        const bool hasEnd = end >= 0;
        if (!hasEnd)
            end = text.size();
        QByteArrayView line = text.sliced(at, end - at);
        at = end + 1;
        ++lineNumber;
        // A CR before the LF is dropped, so CRLF files read the same.
        if (line.endsWith('\r'))
            line.chop(1);

        if (lineNumber == 1) {
            if (!capture::isHeaderLine(line)) {
                // A first line with the right prefix but a version isHeaderLine refuses is told
                // apart from text that is no capture at all; either way nothing further is read.
                result.refusal =
                    line.startsWith(kHeaderStart)
                        ? QStringLiteral("this capture format version is not known (this "
                                         "program reads version %1)")
                              .arg(capture::kFormatVersion)
                        : QStringLiteral("not a capture: the first line must be "
                                         "\"# mapvale-capture %1\"")
                              .arg(capture::kFormatVersion);
                return result;
            }
            continue;
        }
        qsizetype first = 0;
        while (first < line.size() && isBlank(line[first]))
            ++first;
        // Blank lines and lines whose first non-blank character is # are skipped, so comments may
        // be indented.
        if (first == line.size() || line[first] == '#')
            continue;

        CaptureRecord record;
        const QString problem = readRecord(line, &record);
        if (problem.isEmpty()) {
            result.records.push_back(std::move(record));
        } else if (!hasEnd) {
            result.cutShortAtEnd = true;
        } else {
            ++result.errorCount;
            // Every bad line is counted, but only the first 20 texts are kept.
            if (result.errors.size() < CaptureReadResult::kMaxErrorTexts)
                result.errors.append(QStringLiteral("line %1: %2").arg(lineNumber).arg(problem));
        }
    }
    // Only empty text leaves lineNumber at 0; text that is a single LF has an empty first line and
    // gets the not-a-capture refusal instead.
    if (lineNumber == 0)
        result.refusal = QStringLiteral("not a capture: the file is empty");
    return result;
}

// True only means the file was read: a refusal or bad lines are in result, so callers still check
// result->ok() or its refusal.
bool loadCaptureFile(const QString& path, CaptureReadResult* result, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray text = file.readAll();
    // A read error after a successful open is reported the same way as a failed open.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *result = readCapture(text);
    return true;
}

} // namespace mapvale
