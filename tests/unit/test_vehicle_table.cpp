/*
 * Checks VehicleTable, the roster looked up by vehicle ID with blanks trimmed. An empty table
 * answers fixed defaults and keeps nothing it is given. A fixture adds five rows to test lookups,
 * stores and the name list built from type flags. Further tests cover adding, updating and
 * removing rows, and auto-adding vehicles first heard on the air.
 */
#include "board/VehicleTable.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

namespace mapvale {
namespace {

using namespace Qt::StringLiterals;

TEST(VehicleTable, WithoutProvisioningEveryLookupAnswersItsDefault) {
    VehicleTable table;
    // With no row, the name is "ID " plus the trimmed ID, the icon is car.bmp, the type is Type 1,
    // the status is three spaces and the inputs are nothing. A name lookup hands back the trimmed
    // name itself.
    EXPECT_EQ(table.GetVehicleName(u"1234"_s), u"ID 1234");
    EXPECT_EQ(table.GetVehicleName(u" 1234 "_s), u"ID 1234");
    EXPECT_EQ(table.GetVehicleIcon(u"1234"_s), u"car.bmp");
    EXPECT_EQ(table.GetVehicleType(u"1234"_s), u"Type 1");
    EXPECT_EQ(table.GetVehicleIdByName(u"  77  "_s), u"77");
    EXPECT_EQ(table.GetLastLocation(u"1234"_s), u"");
    EXPECT_EQ(table.GetLastStatusText(u"1234"_s), u"   ");
    EXPECT_EQ(table.GetLastInputs(u"1234"_s), std::nullopt);
    EXPECT_FALSE(table.IsVehicleTypeEnabled(u"Type 1"_s));

    // Stores find no row and change nothing.
    EXPECT_EQ(table.SetLastLocation(u"N1*00.0 : E2*00.0"_s, u"1234"_s), u"N1*00.0 : E2*00.0");
    // Each store returns the value it was given, even when no row takes it.
    EXPECT_EQ(table.SetLastInputs(u"5"_s, u"1234"_s), u"5");
    table.SetLastStatusText(u"1234"_s, u"Clock In"_s);
    EXPECT_EQ(table.GetLastLocation(u"1234"_s), u"");
    EXPECT_EQ(table.GetLastInputs(u"1234"_s), std::nullopt);
    EXPECT_EQ(table.GetLastStatusText(u"1234"_s), u"   ");

    table.FillVehicleNameList();
    EXPECT_TRUE(table.VehicleNameList().isEmpty());
}

class ProvisionedVehicleTable : public ::testing::Test {
protected:
    ProvisionedVehicleTable() {
        // The last three fields stay empty, and the ID is kept trimmed, so "123" finds this row.
        m_table.AddVehicle({u" 123 "_s, u"Truck 1"_s, u"truck.bmp"_s, u"Type 2"_s, {}, {}, {}});
        m_table.AddVehicle({u"45"_s, u"Van 7"_s, {}, u"Type 3"_s, {}, {}, {}});
        m_table.AddVehicle({u"46"_s, {}, {}, u"Type 2"_s, {}, {}, {}});
        m_table.AddVehicle({u"47"_s, u"Truck 9"_s, {}, u"Type 2"_s, {}, {}, {}});
        m_table.AddVehicle({u"48"_s, u"Truck 1"_s, {}, u"Type 2"_s, {}, {}, {}});
    }
    VehicleTable m_table;
};

TEST_F(ProvisionedVehicleTable, RowsAreFoundByTheirTrimmedId) {
    const std::pair<QString, QString> names[] = {
        {u"123"_s, u"Truck 1"_s},  {u"  123"_s, u"Truck 1"_s},
        {u"0123"_s, u"ID 0123"_s}, {u"46"_s, u"ID 46"_s},     // empty name: the default
        {u"45"_s, u"Van 7"_s},     {u"45\t"_s, u"ID 45\t"_s}, // only blanks are trimmed
    };
    for (const auto& [id, name] : names) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(m_table.GetVehicleName(id), name);
    }
    EXPECT_EQ(m_table.GetVehicleIcon(u"0123"_s), u"truck.bmp"); // looked up as 123
    EXPECT_EQ(m_table.GetVehicleIcon(u"45"_s), u"car.bmp");     // empty icon
    EXPECT_EQ(m_table.GetVehicleType(u"45"_s), u"Type 3");
    // Rows 123 and 48 are both named Truck 1, and the one added first wins. The name is trimmed
    // before comparing.
    EXPECT_EQ(m_table.GetVehicleIdByName(u" Truck 1 "_s), u"123"); // the first row of that name
    EXPECT_EQ(m_table.GetVehicleIdByName(u"Van 7"_s), u"45");
}

TEST_F(ProvisionedVehicleTable, StoresReachTheRow) {
    m_table.SetLastLocation(u"N1*00.0 : E2*00.0"_s, u"123 "_s);
    m_table.SetLastInputs(u"5"_s, u"123"_s);
    m_table.SetLastStatusText(u"123"_s, u"Clock In"_s);
    EXPECT_EQ(m_table.GetLastLocation(u"123"_s), u"N1*00.0 : E2*00.0");
    EXPECT_EQ(m_table.GetLastInputs(u"123"_s), u"5"_s);
    EXPECT_EQ(m_table.GetLastStatusText(u"123"_s), u"Clock In");
    // An empty status brings back the three-space default.
    m_table.SetLastStatusText(u"123"_s, QString());
    EXPECT_EQ(m_table.GetLastStatusText(u"123"_s), u"   ");
}

TEST_F(ProvisionedVehicleTable, NameListHoldsEnabledTypesUpToTheFirstEmptyName) {
    m_table.FillVehicleNameList();
    EXPECT_TRUE(m_table.VehicleNameList().isEmpty()); // every type flag is 0

    // A flag is set by the number after "Type ", so flag 3 lets the Type 3 row, Van 7, into the
    // list.
    m_table.SetVehicleTypeFlag(3, 1);
    m_table.FillVehicleNameList();
    EXPECT_EQ(m_table.VehicleNameList(), QStringList{u"Van 7"_s});

    // With Type 2 also on, rows are read in the order added, and the list stops at row 46, whose
    // name is empty. Truck 9 and row 48 therefore never appear.
    m_table.SetVehicleTypeFlag(2, 1);
    m_table.FillVehicleNameList();
    EXPECT_EQ(m_table.VehicleNameList(), (QStringList{u"Truck 1"_s, u"Van 7"_s}));

    EXPECT_TRUE(m_table.IsVehicleTypeEnabled(u"Type 2"_s));
    EXPECT_FALSE(m_table.IsVehicleTypeEnabled(u"Type 4"_s));
    // Type names match with letter case.
    EXPECT_FALSE(m_table.IsVehicleTypeEnabled(u"type 2"_s));
    m_table.SetVehicleTypeFlag(10, 2); // only a flag of 1 enables
    EXPECT_FALSE(m_table.IsVehicleTypeEnabled(u"Type 10"_s));
}

TEST(VehicleTable, HoldsDistinctRowsPastTheOldCap) {
    VehicleTable table;
    // A blank ID is refused.
    EXPECT_FALSE(table.AddVehicle({u"  "_s, {}, {}, {}, {}, {}, {}}));
    for (int id = 1; id <= 500; ++id)
        ASSERT_TRUE(table.AddVehicle({QString::number(id), {}, {}, {}, {}, {}, {}}));
    // A 501st distinct ID is still taken.
    EXPECT_TRUE(table.AddVehicle({u"501"_s, {}, {}, {}, {}, {}, {}}));
    EXPECT_EQ(table.vehicleCount(), 501);
    EXPECT_EQ(table.GetVehicleName(u"501"_s), u"ID 501");
    VehicleTable other;
    ASSERT_TRUE(other.AddVehicle({u"7"_s, {}, {}, {}, {}, {}, {}}));
    // IDs are compared after trimming, so " 7" repeats 7.
    EXPECT_FALSE(other.AddVehicle({u" 7"_s, {}, {}, {}, {}, {}, {}}));
}

TEST(VehicleTable, AutoAddKeepsTheLastStateOfAVehicleHeardOnTheAir) {
    VehicleTable table;
    // With auto-add on, a store for an unknown ID makes a row under the trimmed ID, so the second
    // store reaches the same row.
    table.setAutoAdd(true);
    table.SetLastLocation(u"N1*00.0 : E2*00.0"_s, u" 4660"_s);
    table.SetLastInputs(u"5"_s, u"4660"_s);
    EXPECT_EQ(table.vehicleCount(), 1);
    EXPECT_EQ(table.GetVehicleName(u"4660"_s), u"ID 4660"); // named by the default
    EXPECT_EQ(table.GetLastLocation(u"4660"_s), u"N1*00.0 : E2*00.0");
    EXPECT_EQ(table.GetLastInputs(u"4660"_s), u"5"_s);

    // Naming it keeps its last state; removing it forgets it.
    ASSERT_TRUE(table.updateVehicle({u"4660"_s, u"Truck 12"_s, {}, u"Type 1"_s, {}, {}, {}}));
    // The renamed row keeps its last location, and the new name now finds its ID.
    EXPECT_EQ(table.GetVehicleName(u"4660"_s), u"Truck 12");
    EXPECT_EQ(table.GetVehicleIdByName(u"Truck 12"_s), u"4660");
    EXPECT_EQ(table.GetLastLocation(u"4660"_s), u"N1*00.0 : E2*00.0");
    // removeVehicle trims its argument. Afterwards the name lookup hands back the name itself, and
    // a second removal finds nothing.
    ASSERT_TRUE(table.removeVehicle(u"4660 "_s));
    EXPECT_EQ(table.GetVehicleIdByName(u"Truck 12"_s), u"Truck 12");
    EXPECT_EQ(table.GetLastLocation(u"4660"_s), u"");
    EXPECT_FALSE(table.removeVehicle(u"4660"_s));
}

} // namespace
} // namespace mapvale
