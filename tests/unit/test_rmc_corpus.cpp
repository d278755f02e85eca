// Position lines built from RMC sentences captured from real receivers
// (tests/data/corpus/rmc-real.tsv), decoded under several time zones and
// checked against the corpus's own decoding of each sentence.

#include "rx/PositionDecoder.h"
#include "rx/Router.h"

#include "QStringPrinter.h"
#include "ScopedTimeZone.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

namespace mapvale {
namespace {

using namespace Qt::StringLiterals;
using test::ScopedTimeZone;

// One data row of the corpus, keyed by the header row's column names. A column missing from the
// row reads as empty, so valid() is true only when the cell says exactly "yes".
struct CorpusRow {
    QHash<QString, QString> columns;
    QString value(const char* name) const { return columns.value(QString::fromLatin1(name)); }
    bool valid() const { return value("valid") == u"yes"; }
    std::string where() const {
        return (value("source") + u':' + value("line") + u' ' + value("sentence")).toStdString();
    }
};

// The TSV is loaded once and reused by every time-zone instance. A file that cannot be opened
// yields no rows, which the count checks at the end of both tests turn into a failure.
const std::vector<CorpusRow>& corpus() {
    static const std::vector<CorpusRow> rows = [] {
        std::vector<CorpusRow> result;
        QFile file(QStringLiteral(MAPVALE_CORPUS_DIR "/rmc-real.tsv"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        // The first line holds the column names. Blank lines, such as one after a trailing
        // newline, are skipped, and a row with fewer cells than names gets empty strings for the
        // rest.
        const QList<QByteArray> lines = file.readAll().split('\n');
        const QList<QByteArray> names = lines.value(0).split('\t');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i].isEmpty())
                continue;
            const QList<QByteArray> cells = lines[i].split('\t');
            CorpusRow row;
            for (qsizetype c = 0; c < names.size(); ++c)
                row.columns.insert(QString::fromLatin1(names[c]),
                                   QString::fromLatin1(cells.value(c)));
            result.push_back(std::move(row));
        }
        return result;
    }();
    return rows;
}

// The RMC part of a unit's line: the sentence name and fields through the
// date, without "$" and checksum.
QByteArray rmcThroughDate(const QString& sentence) {
    // The leading "$" and everything from the last "*" are dropped, then the first ten comma
    // fields are kept: name, time, status, latitude and hemisphere, longitude and hemisphere,
    // speed, course and date.
    QByteArray s = sentence.toLatin1();
    if (s.startsWith('$'))
        s.remove(0, 1);
    const qsizetype star = s.lastIndexOf('*');
    if (star >= 0)
        s.truncate(star);
    return s.split(',').mid(0, 10).join(',');
}

// A generated unit line, kept together with the input byte and odometer written into it so the
// decoded values can be compared.
struct UnitLine {
    QByteArray text;
    quint8 inputByte;
    quint32 odometerFeet;
};

// Every row gets its own unit number, input byte and odometer. A class 9
// unit sends "#" and the odometer after the date; the input byte follows the
// last field directly, before the ",," that ends the line.
UnitLine unitLine(const CorpusRow& row, std::size_t index, int messageClass) {
    UnitLine line;
    // Index 0 gives 7 and index 1 gives 60. Because the step 53 is odd, 256 consecutive rows pass
    // through every byte value.
    line.inputByte = static_cast<quint8>((index * 53 + 7) % 256);
    if (line.inputByte == ',')
        ++line.inputByte; // a comma would end the line early on the air
    // The product is cast down to 32 bits, which spreads the odometers over the whole unsigned
    // range.
    line.odometerFeet = static_cast<quint32>(index * 2654435761u);
    // The unit number is five zero-padded digits: index 300 gives "00300>", the same prefix as the
    // router tests' sample line.
    line.text = QByteArray::number(static_cast<int>(index % 65536)).rightJustified(5, '0') + '>' +
                rmcThroughDate(row.value("sentence"));
    if (messageClass == 9)
        line.text +=
            ",#" + QByteArray::number(line.odometerFeet, 16).toUpper().rightJustified(8, '0');
    line.text += static_cast<char>(line.inputByte);
    line.text += ",,";
    return line;
}

// Miles per hour as an exact decimal text (knots x 1.1507803), worked out on
// the digits rather than in floating point.
QString exactMphText(const QString& knots) {
    // Worked example: "10.0" becomes the digits "100" with scale 1. 100 x 11507803 = 1150780300 at
    // scale 8 splits into "11" and "50780300", which is trimmed to "11.507803".
    QString digits = knots;
    qsizetype scale = 0;
    if (const qsizetype point = digits.indexOf(u'.'); point >= 0) {
        scale = digits.size() - point - 1;
        digits.remove(point, 1);
    }
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok);
    // Rejects text that is not an unsigned number, and values that would overflow 64 bits once
    // multiplied by 11507803.
    if (!ok || value >= 100'000'000'000ull)
        return {};
    scale += 7;
    // Padding to scale + 1 digits keeps at least one whole digit, so "0.1" knots gives
    // "0.11507803" rather than an empty whole part.
    const QString product = QString::number(value * 11507803ull).rightJustified(scale + 1, u'0');
    const QString whole = product.left(product.size() - scale);
    QString fraction = product.right(scale);
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    return fraction.isEmpty() ? whole : whole + u'.' + fraction;
}

QString expectedSpeed(const CorpusRow& row) {
    // A void fix is expected to report speed "0", whatever the speed field holds.
    if (row.value("status") == u"V")
        return u"0"_s;
    const QString knots = row.value("speed_knots");
    if (knots.isEmpty())
        return {};
    const QString cut = exactMphText(knots).left(4);
    return cut.toDouble() <= 0.5 ? u"0"_s : cut; // what rounds to no whole mile is "0"
}

QString expectedHeading(const CorpusRow& row) {
    static const char16_t* const kPoints[] = {u"N  ", u"NE ", u"E  ", u"SE ",
                                              u"S  ", u"SW ", u"W  ", u"NW "};
    const QString course = row.value("course_deg");
    if (course.isEmpty())
        return {};
    // Floors the course and maps it to eight 45-degree sectors centred on each point. 95.3 gives
    // (95 + 22) / 45 = 2, which is "E  ", and both 338 and 360 wrap to index 0, "N  ".
    const int whole = static_cast<int>(std::floor(course.toDouble()));
    if (whole < 0 || whole > 360)
        return {};
    return QString::fromUtf16(kPoints[((whole + 22) / 45) % 8]);
}

// "-077*26.4523" as signed decimal degrees.
std::optional<double> degrees(const QString& text) {
    // Two or three degree digits, then "*", then minutes; a leading "-" negates the result. So
    // "-077*26.4523" is -(77 + 26.4523 / 60).
    static const QRegularExpression pattern(u"^(-?)(\\d{2,3})\\*(\\d+(?:\\.\\d+)?)$"_s);
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double value = match.captured(2).toDouble() + match.captured(3).toDouble() / 60.0;
    return match.captured(1).isEmpty() ? value : -value;
}

class RmcCorpusTest : public ::testing::TestWithParam<const char*> {};

// Test names allow only letters, digits and underscores, so "America/Chicago" becomes
// "America_Chicago".
std::string zoneTestName(const ::testing::TestParamInfo<const char*>& zone) {
    std::string name = zone.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

TEST_P(RmcCorpusTest, EveryValidSentenceDecodesAsTheCorpusSays) {
    // The process zone is set for the decoder, while a separate QTimeZone works out the expected
    // local time from the UTC fix.
    const ScopedTimeZone zone(GetParam());
    const QTimeZone rules(GetParam());
    ASSERT_TRUE(rules.isValid());
    static const QRegularExpression locationPattern(
        u"^([NS])(\\d{2}\\*[\\d.]+) : ([EW])(\\d{3}\\*[\\d.]+)$"_s);

    int checked = 0;
    const auto& rows = corpus();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CorpusRow& row = rows[i];
        if (!row.valid())
            continue;
        ++checked;
        const QDateTime utc(QDate::fromString(row.value("utc_date"), u"yyyy-MM-dd"_s),
                            QTime::fromString(row.value("utc_time"), u"hh:mm:ss"_s), Qt::UTC);
        // The expected local clock is the UTC fix shifted by the zone's offset at that instant, so
        // daylight saving follows the fix's own date.
        const QDateTime local = utc.addSecs(rules.offsetFromUtc(utc));
        const double latitude = row.value("lat_deg_signed").toDouble();
        const double longitude = row.value("lon_deg_signed").toDouble();

        // Class 9 lines carry the odometer. Class 8 lines do not, and they decode with inputs and
        // mileage "0".
        for (const int messageClass : {9, 8}) {
            const UnitLine line = unitLine(row, i, messageClass);
            SCOPED_TRACE(::testing::Message() << row.where() << " class " << messageClass
                                              << " line " << line.text.toStdString());
            const auto p = DecodePosition(line.text, messageClass);
            ASSERT_TRUE(p.has_value());

            EXPECT_EQ(p->time, local.toString(u"hh:mm:ss"_s));
            EXPECT_EQ(p->date, local.toString(u"MM/dd/yy"_s));
            EXPECT_EQ(p->heading, expectedHeading(row));
            EXPECT_EQ(p->speed, expectedSpeed(row));

            const auto lat = degrees(p->latitude);
            const auto lon = degrees(p->longitude);
            // Decoded coordinate text is compared as decimal degrees against the corpus's signed
            // values, within 1e-9.
            ASSERT_TRUE(lat && lon)
                << p->latitude.toStdString() << " " << p->longitude.toStdString();
            EXPECT_NEAR(*lat, latitude, 1e-9);
            EXPECT_NEAR(*lon, longitude, 1e-9);

            // The location must also match the form "N38*54.5087 : W077*26.4523", where the
            // hemisphere letter supplies the sign.
            const auto where = locationPattern.match(p->location);
            ASSERT_TRUE(where.hasMatch()) << p->location.toStdString();
            EXPECT_NEAR(*degrees(where.captured(2)) * (where.captured(1) == u"S" ? -1 : 1),
                        latitude, 1e-9);
            EXPECT_NEAR(*degrees(where.captured(4)) * (where.captured(3) == u"W" ? -1 : 1),
                        longitude, 1e-9);

            if (messageClass == 9) {
                EXPECT_EQ(p->inputByte, QString::number(line.inputByte));
                // Whole miles come from integer division, so 110816 feet gives 20.
                EXPECT_EQ(p->mileage, QString::number(line.odometerFeet / 5280));
            } else {
                EXPECT_EQ(p->inputByte, u"0");
                EXPECT_EQ(p->mileage, u"0");
            }
        }
    }
    // A fixed count of valid rows, so a corpus that fails to load or loses rows fails here instead
    // of passing with nothing checked.
    EXPECT_EQ(checked, 424);
}

TEST_P(RmcCorpusTest, InvalidSentencesDecodeToWhatTheyHoldOrToNothing) {
    const ScopedTimeZone zone(GetParam());
    int checked = 0;
    const auto& rows = corpus();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CorpusRow& row = rows[i];
        if (row.valid())
            continue;
        ++checked;
        const QString problems = row.value("problems");
        // Classes 10 and 11 are included as well; unitLine adds the odometer only for class 9.
        for (const int messageClass : {9, 8, 10, 11}) {
            const UnitLine line = unitLine(row, i, messageClass);
            SCOPED_TRACE(::testing::Message() << row.where() << " class " << messageClass);
            const auto p = DecodePosition(line.text, messageClass);
            // Without both a time and a date, the decoder must return nothing. Among the other
            // invalid rows, only an empty latitude is checked.
            if (row.value("utc_time").isEmpty() || row.value("utc_date").isEmpty()) {
                EXPECT_FALSE(p.has_value());
            } else if (p && problems.contains(u"latitude empty")) {
                EXPECT_EQ(p->latitude, u"");
                EXPECT_EQ(p->location, u""); // an unknown position is not 0*0
            }
            // The router takes whatever came out without falling over.
            const RxHeaderBytes header{0, static_cast<quint8>(messageClass * 16), 0, 1, 0x50, 0, 0};
            // With a null console clock, the fields' time can only come from a successful decode.
            const ReportFields fields = buildReportFields(header, line.text, QDateTime());
            EXPECT_TRUE(fields.textFlag);
            EXPECT_EQ(fields.time.isEmpty(), !p.has_value());
        }
    }
    // Fixed count of invalid rows in the corpus.
    EXPECT_EQ(checked, 72);
}

INSTANTIATE_TEST_SUITE_P(TimeZones, RmcCorpusTest,
                         ::testing::Values("America/Chicago", "Asia/Kolkata", "Europe/Helsinki",
                                           "UTC"),
                         zoneTestName);

} // namespace
} // namespace mapvale
