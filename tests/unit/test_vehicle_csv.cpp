/*
 * Checks the roster's CSV reader and writer and the vehicle ID rule that both share.
 * readVehicleCsv takes bytes or an open QIODevice and returns the accepted rows, problems that
 * each start with "Line N: " counted by physical line, and a refused flag for a file rejected as a
 * whole. A bad row is left out and reported while the rest are still read. Output from
 * writeVehicleCsv is fed back through the reader to prove round trips, including how names a
 * spreadsheet would run as formulas are written.
 */
#include "board/VehicleCsv.h"
#include "board/VehicleId.h"

#include "QStringPrinter.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace mapvale {
namespace {

using namespace Qt::StringLiterals;

TEST(VehicleCsv, BadRowsAreReportedByLineAndTheRestRead) {
    const QByteArray text = "notes,ID,name,Terminal\r\n"
                            "\"spare key, office\",4660,Truck 12,5510\r\n"
                            "x,,Nameless,\r\n"
                            "\r\n"
                            "\"two\nlines\",101,Van 1,\n"
                            "y,12a,Bad,\n"
                            "z,102,Van 2,9999\n"
                            "w,101,Again,\n"
                            "v,70000,Too big,\n"
                            "u,7,Last,4410";
    const VehicleCsvResult result = readVehicleCsv(text);
    ASSERT_EQ(result.rows.size(), 3);
    EXPECT_EQ(result.rows[0].id, u"4660");
    EXPECT_EQ(result.rows[0].name, u"Truck 12");
    EXPECT_EQ(result.rows[0].terminal, u"5510");
    EXPECT_EQ(result.rows[0].notes, u"spare key, office");
    EXPECT_EQ(result.rows[1].notes, u"two\nlines");
    EXPECT_EQ(result.rows[2].id, u"7");
    QStringList lines;
    for (const QString& problem : result.problems)
        lines << problem.section(u':', 0, 0);
    EXPECT_EQ(lines,
              (QStringList{u"Line 3"_s, u"Line 7"_s, u"Line 8"_s, u"Line 9"_s, u"Line 10"_s}));
}

// One rule for every ID the roster keeps: the number a radio sends, written
// one way only.
TEST(VehicleId, WholeNumbersUpTo65535WithoutLeadingZeros) {
    struct Case {
        const char* text;
        int value;          // -1: refused
        const char* normal; // what an ID kept from before becomes; null: nothing
    };
    // Spaces around the digits are trimmed. Leading zeros are refused but still have a normal
    // form, while values over 65535, signs, exponents, inner spaces, letters, empty text and a
    // non-ASCII character have none.
    const Case cases[] = {
        {"0", 0, "0"},
        {"7", 7, "7"},
        {" 106 ", 106, "106"},
        {"65535", 65535, "65535"},
        {"0106", -1, "106"},
        {"00", -1, "0"},
        {"000000000000000007", -1, "7"},
        {"65536", -1, nullptr},
        {"70000", -1, nullptr},
        {"99999999999", -1, nullptr},
        {"abc", -1, nullptr},
        {"12a", -1, nullptr},
        {"", -1, nullptr},
        {"-5", -1, nullptr},
        {"+5", -1, nullptr},
        {"1e3", -1, nullptr},
        {"1 2", -1, nullptr},
        {"\u0661", -1, nullptr},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        const std::optional<quint16> value = parseVehicleId(text);
        // -1 stands for refusal, so both outcomes compare against one int.
        EXPECT_EQ(value ? int(*value) : -1, c.value);
        // A problem text is empty exactly when the ID parses, and every refusal text starts with
        // the rule.
        EXPECT_EQ(vehicleIdProblem(text).isEmpty(), c.value >= 0);
        if (c.value < 0) {
            EXPECT_TRUE(vehicleIdProblem(text).startsWith(kVehicleIdRule));
        }
        // normalVehicleId maps an old ID onto the one spelling, so "0106" gives 106 and "00" gives
        // 0, even though parseVehicleId refuses both.
        const std::optional<QString> normal = normalVehicleId(text);
        EXPECT_EQ(normal.value_or(u"(none)"_s),
                  c.normal ? QString::fromUtf8(c.normal) : u"(none)"_s);
    }
    // What to type instead, when it is plain.
    EXPECT_EQ(vehicleIdProblem(u"0106"_s), kVehicleIdRule + u": type 106, not \"0106\"."_s);
    // A file is held to the same rule, line by line.
    const VehicleCsvResult read = readVehicleCsv(QByteArray("ID\n0106\n0\nabc\n"));
    ASSERT_EQ(read.rows.size(), 1);
    EXPECT_EQ(read.rows[0].id, u"0"_s);
    ASSERT_EQ(read.problems.size(), 2);
    EXPECT_EQ(read.problems[0], u"Line 2: "_s + vehicleIdProblem(u"0106"_s));
    EXPECT_TRUE(read.problems[1].startsWith(u"Line 4: "_s + kVehicleIdRule));
}

TEST(VehicleCsv, WrittenRowsReadBackUnchanged) {
    // Fields are id, name, terminal, group and notes. The first row needs quoting for its quotes,
    // comma and CRLF; the second is empty except for its ID.
    const QList<VehicleCsvRow> rows{
        {u"1"_s, u"Truck \"Big\" 1"_s, u"4410"_s, u"North, East"_s, u"line one\r\nline two"_s},
        {u"2"_s, {}, {}, {}, {}}};
    const QByteArray text = writeVehicleCsv(rows);
    EXPECT_TRUE(text.startsWith("ID,Name,Terminal,Group,Notes\r\n"));
    const VehicleCsvResult back = readVehicleCsv(text);
    EXPECT_TRUE(back.problems.isEmpty()) << back.problems.join(u'|').toStdString();
    ASSERT_EQ(back.rows.size(), 2);
    EXPECT_EQ(back.rows[0].name, rows[0].name);
    EXPECT_EQ(back.rows[0].group, rows[0].group);
    EXPECT_EQ(back.rows[0].notes, rows[0].notes);
    EXPECT_EQ(back.rows[1].id, u"2");
}

TEST(VehicleCsv, FileWithoutAnIdColumnOrEmptyIsOneProblem) {
    for (const QByteArray& text : {QByteArray(), QByteArray("Name,Notes\nTruck,x\n")}) {
        const VehicleCsvResult result = readVehicleCsv(text);
        EXPECT_TRUE(result.rows.isEmpty());
        ASSERT_EQ(result.problems.size(), 1);
        EXPECT_TRUE(result.problems[0].startsWith(u"Line 1: "));
    }
}

// Names that a spreadsheet would run as a formula, that start with the
// single quote used to stop that, or that have spaces at either end: each is
// written so that a spreadsheet shows it as text and read back as it was.
TEST(VehicleCsv, FormulasAreNeutralisedAndEveryNameReadsBackAsItWas) {
    struct Case {
        QString name;
        QByteArray written; // the name's field in the file
    };
    // A name starting with =, +, -, @, tab or CR gets a leading single quote. One or more quotes
    // before such a character get one more, so ''+two becomes '''+two, while 'Brien and a lone
    // quote stay as they are. A name with a double quote, a CR or spaces at its edges is also
    // wrapped in double quotes, with inner quotes doubled.
    const Case cases[] = {
        {u"=HYPERLINK(\"http://x\")"_s, "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {u"+44 20 7946"_s, "'+44 20 7946"},
        {u"-5"_s, "'-5"},
        {u"@SUM(A1)"_s, "'@SUM(A1)"},
        {u"\tcmd"_s, "'\tcmd"},
        {u"\rcmd"_s, "\"'\rcmd\""},
        {u"'=already marked"_s, "''=already marked"},
        {u"''+two"_s, "'''+two"},
        {u"'Brien"_s, "'Brien"},
        {u"'"_s, "'"},
        {u"  spaced  "_s, "\"  spaced  \""},
        {u" =lead"_s, "\" =lead\""},
        {u"Truck 12"_s, "Truck 12"},
        {u"a - b"_s, "a - b"},
    };
    QList<VehicleCsvRow> rows;
    // The ID is the row number, and the name goes into name, group and notes so each column is
    // written by the same rule; terminal stays empty.
    for (const Case& c : cases)
        rows.append({QString::number(rows.size() + 1), c.name, {}, c.name, c.name});
    const QByteArray text = writeVehicleCsv(rows);
    // No name holds a newline, so split line i+1 is row i. Each line keeps the CR from its CRLF
    // ending, which startsWith ignores.
    const QList<QByteArray> lines = text.split('\n');
    const VehicleCsvResult back = readVehicleCsv(text);
    EXPECT_TRUE(back.problems.isEmpty()) << back.problems.join(u'|').toStdString();
    ASSERT_EQ(back.rows.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name.toStdString());
        // The row must start with its ID, then the name's field as written, then the empty
        // terminal and the comma before group.
        EXPECT_TRUE(
            lines.at(i + 1).startsWith(QByteArray::number(i + 1) + ',' + cases[i].written + ",,"))
            << lines.at(i + 1).toStdString();
        EXPECT_EQ(back.rows[i].name, rows[i].name);
        EXPECT_EQ(back.rows[i].group, rows[i].group);
        EXPECT_EQ(back.rows[i].notes, rows[i].notes);
    }
}

TEST(VehicleCsv, SpacesAreKeptInsideQuotesOnlyAndAByteOrderMarkIsSkipped) {
    // Once the byte order mark is skipped, unquoted fields are trimmed. Quoted spaces survive only
    // in the name, since the ID and terminal come out trimmed even when quoted.
    const VehicleCsvResult result =
        readVehicleCsv("\xEF\xBB\xBFID,Name,Terminal\n  1 ,  Truck  , 5510 \n\" 2 \",\"  Van  \","
                       "\" 4410\"\n");
    EXPECT_TRUE(result.problems.isEmpty()) << result.problems.join(u'|').toStdString();
    ASSERT_EQ(result.rows.size(), 2);
    EXPECT_EQ(result.rows[0].name, u"Truck");
    EXPECT_EQ(result.rows[0].terminal, u"5510");
    EXPECT_EQ(result.rows[1].id, u"2");
    EXPECT_EQ(result.rows[1].name, u"  Van  ");
    EXPECT_EQ(result.rows[1].terminal, u"4410");
}

TEST(VehicleCsv, FieldsOverTheirLimitAreLeftOutWithTheirLength) {
    const QString fits = QString(vehicle_csv::kMaxNameLength, u'n');
    QByteArray text = "ID,Name,Group,Notes\n";
    text += "1," + fits.toUtf8() + "," + fits.toUtf8() + "," +
            QByteArray(vehicle_csv::kMaxNotesLength, 'x') + "\n";
    text += "2," + QByteArray(5009, 'n') + ",,\n";
    text += "3,," + QByteArray(vehicle_csv::kMaxGroupLength + 1, 'g') + ",\n";
    text += "4,,," + QByteArray(vehicle_csv::kMaxNotesLength + 1, 'x') + "\n";
    const VehicleCsvResult result = readVehicleCsv(text);
    ASSERT_EQ(result.rows.size(), 1);
    EXPECT_EQ(result.rows[0].name, fits);
    EXPECT_EQ(result.problems,
              (QStringList{u"Line 3: the name has 5009 characters; at most 64 fit"_s,
                           u"Line 4: the group has 65 characters; at most 64 fit"_s,
                           u"Line 5: the notes field has 1025 characters; at most 1024 fit"_s}));
}

// Bytes that are not UTF-8 are never turned into replacement characters:
// the file is refused, naming the line.
TEST(VehicleCsv, TextThatIsNotUtf8IsRefusedNamingTheLine) {
    struct Case {
        const char* what;
        QByteArray text;
        const char* line;
    };
    const Case cases[] = {
        {"Latin-1", "ID,Name\n1,Caf\xC3\xA9\n2,Caf\xE9\n3,x\n", "Line 3: "},
        {"in a quoted field over lines", "ID,Notes\n1,\"a\nb\xFF\"\n", "Line 3: "},
        {"cut short at the end", "ID,Name\n1,x\n2,\xE2\x82", "Line 3: "},
        {"in the header",
         "ID,N\xC0\xAF"
         "ame\n1,x\n",
         "Line 1: "},
        {"an encoded surrogate", "ID,Name\n1,\xED\xA0\x80\n", "Line 2: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VehicleCsvResult result = readVehicleCsv(c.text);
        EXPECT_TRUE(result.refused);
        EXPECT_TRUE(result.rows.isEmpty());
        ASSERT_EQ(result.problems.size(), 1);
        EXPECT_TRUE(result.problems[0].startsWith(QLatin1String(c.line)))
            << result.problems[0].toStdString();
        EXPECT_TRUE(result.problems[0].contains(u"not UTF-8"_s));
    }
}

// A source that never ends, as a pipe could give it: a header, then the
// same roster line again and again.
class EndlessRoster final : public QIODevice {
public:
    // Opened for reading at once. Being sequential, it offers no size the reader could check up
    // front.
    EndlessRoster() { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // Counts the bytes handed out so far, so the test can bound how much the reader took.
    qint64 served = 0;

protected:
    qint64 readData(char* data, qint64 size) override {
        static const QByteArray kText = "ID,Name\n7,Same vehicle again\n";
        constexpr qint64 kHeader = 8;
        // Every request is filled in full: the 8 header bytes once, then the 21-byte vehicle line
        // over and over. Byte 29, for example, is kText[8 + (29 - 8) % 21], which is kText[8], the
        // 7 that starts the second vehicle line.
        for (qint64 i = 0; i < size; ++i) {
            const qint64 at = served + i;
            data[i] = at < kHeader ? kText[at]
                                   : kText[kHeader + (at - kHeader) % (kText.size() - kHeader)];
        }
        served += size;
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

// A file over the limit is refused before it is read; a source of unknown
// size is read a line at a time and given up at the limit.
TEST(VehicleCsv, FilesOverTheSizeLimitAreRefused) {
    QByteArray big = "ID,Name\n";
    // The buffer holds 8 bytes more than the limit and has a known size, so it is refused before
    // any read and its position stays 0.
    big += QByteArray(vehicle_csv::kMaxFileBytes, 'x');
    QBuffer file(&big);
    file.open(QIODevice::ReadOnly);
    VehicleCsvResult result = readVehicleCsv(file);
    EXPECT_TRUE(result.refused);
    EXPECT_EQ(file.pos(), 0);
    ASSERT_EQ(result.problems.size(), 1);
    EXPECT_EQ(result.problems[0],
              u"Line 1: the file is larger than 16 MB, more than any roster needs; nothing was "
              "read"_s);

    EndlessRoster endless;
    result = readVehicleCsv(endless);
    EXPECT_TRUE(result.refused);
    EXPECT_TRUE(result.rows.isEmpty());
    // The reader may run past the limit by at most 128 KiB before giving up, and no rows survive.
    EXPECT_LE(endless.served, vehicle_csv::kMaxFileBytes + 128 * 1024);
    ASSERT_EQ(result.problems.size(), 1);
    EXPECT_TRUE(result.problems[0].contains(u"larger than 16 MB"_s));
}

TEST(VehicleCsv, ProblemsAreListedUpToALimitThenCounted) {
    QByteArray text = "ID\n";
    // Each x is a bad ID, so every row is a problem. Past kMaxProblems entries only a count is
    // added, and bad rows alone do not refuse the file.
    for (int i = 0; i < vehicle_csv::kMaxProblems + 250; ++i)
        text += "x\n";
    const VehicleCsvResult result = readVehicleCsv(text);
    EXPECT_FALSE(result.refused);
    ASSERT_EQ(result.problems.size(), vehicle_csv::kMaxProblems + 1);
    EXPECT_EQ(result.problems.last(), u"... and 250 more rows left out"_s);
}

} // namespace
} // namespace mapvale
