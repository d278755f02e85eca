#include "board/VehicleCsv.h"

#include "QStringPrinter.h"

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

TEST(VehicleCsv, WrittenRowsReadBackUnchanged) {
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

} // namespace
} // namespace mapvale
