// The rules on the fleet's reports, on the test's clock: crossing an
// area's border both ways (and driving along it), over a limit for one
// report and for several, stopped and moving again, silent and heard
// again, an emergency left open; each break raising one alarm.

#include "core/ManualClock.h"
#include "rules/RuleBook.h"
#include "rules/RuleEngine.h"
#include "unit/QStringPrinter.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mapvale;
using namespace Qt::StringLiterals;

namespace {

// Metres in one degree of latitude, used to turn a distance into a latitude offset: 100 m is 100 /
// 111195 ≈ 0.000899 degrees.
constexpr double kMetresPerDegree = 111195.0;

// A four-cornered ring spanning latitudes 39.750 to 39.760 and longitudes -105.000 to -104.980.
// Its south border is the 39.750 line that acrossSouth measures from, and rules refer to it by the
// id "north".
Area district() {
    Area area;
    area.id = u"north"_s;
    area.name = u"District North"_s;
    area.ring = {{39.750, -105.000}, {39.750, -104.980}, {39.760, -104.980}, {39.760, -105.000}};
    return area;
}
// A 500 m circle and the only area the speed test limits. The test's point 0.0005 degrees of
// longitude west of the centre lies about 0.0005 × 111195 × cos(39.7°) ≈ 43 m away, well inside.
Area school() {
    Area area;
    area.id = u"school"_s;
    area.name = u"School Zone"_s;
    area.shape = Area::Shape::Circle;
    area.centre = {39.700, -104.950};
    area.radiusMetres = 500;
    return area;
}

// The unit is given as text and turned into a number with toUShort, so "301" becomes 301. The
// speed defaults to 20 mph for tests that care only about the place.
Report at(const QString& unit, GeoPoint place, std::optional<double> mph = 20.0) {
    Report report;
    report.unit = unit.toUShort();
    report.position = place;
    report.speedMph = mph;
    return report;
}
// North of the district's south border by metres (negative: south of it).
GeoPoint acrossSouth(double metres) {
    // The longitude is fixed at -104.990, midway between the district's west and east sides, so
    // only the latitude moves. acrossSouth(-200) is about 39.748201 (outside) and acrossSouth(100)
    // about 39.750899 (inside).
    return {39.750 + metres / kMetresPerDegree, -104.990};
}

// Sets only the name, kind and areas; tests then set limits, minutes, vehicles, groups, severity
// or the enabled flag on the returned copy.
Rule rule(const QString& name, Rule::Kind kind, QStringList areas = {}) {
    Rule r;
    r.name = name;
    r.kind = kind;
    r.areas = std::move(areas);
    return r;
}

// Each test gets a fresh clock, engine and spies. The members are declared in the order they must
// be built, because the engine takes the clock and the spies take the engine.
class RuleEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every time in an alarm text counts from this 14:00 start plus whatever the test advances
        // the clock.
        clock.setWallClock(QDateTime(QDate(2026, 3, 14), QTime(14, 0)));
        engine.setAreas({district(), school()});
        // Only unit 12 has a name, "Truck 12". Any other unit gets an empty name, and its texts
        // read "Vehicle" and the number, as the silence check shows for unit 14.
        engine.setNameLookup(
            [](const QString& unit) { return unit == u"12" ? u"Truck 12"_s : QString(); });
        // Units whose number begins with 3, such as 301, fall in the group "Buses", which a rule's
        // groups are matched against.
        engine.setGroupLookup(
            [](const QString& unit) { return unit.startsWith(u'3') ? u"Buses"_s : QString(); });
    }
    // Collects alarm texts in the order the alarmRaised signals arrived; the alarm is each
    // signal's first argument.
    QStringList texts() const {
        QStringList all;
        for (const QList<QVariant>& signal : raised)
            all << signal.at(0).value<RuleAlarm>().text;
        return all;
    }

    ManualClock clock;
    RuleEngine engine{clock};
    QSignalSpy raised{&engine, &RuleEngine::alarmRaised};
    QSignalSpy repeated{&engine, &RuleEngine::alarmRepeated};
};

// Unit 12's first report, about 200 m south of the border, only places it outside and raises
// nothing. A minute later, at 14:01, it is about 100 m inside, and that is the entry.
TEST_F(RuleEngineTest, CrossingABorderBothWaysRaisesOnceEachAndDrivingAlongItNever) {
    engine.setRules({rule(u"in"_s, Rule::Kind::Enters, {u"north"_s}),
                     rule(u"out"_s, Rule::Kind::Leaves, {u"north"_s})});
    engine.onReport(at(u"12"_s, acrossSouth(-200)));
    clock.advance(60'000);
    engine.onReport(at(u"12"_s, acrossSouth(100)));
    // Along the border, a few metres either side of it.
    for (double metres : {10.0, -10.0, 15.0, -20.0, 5.0, -5.0}) {
        // Six reports 10 s apart swing 5 to 20 m across the line and bring the clock to 14:02, and
        // the expected texts allow no alarm for any of them. The minute after makes the leave at
        // 14:03.
        clock.advance(10'000);
        engine.onReport(at(u"12"_s, acrossSouth(metres)));
    }
    clock.advance(60'000);
    engine.onReport(at(u"12"_s, acrossSouth(-100)));
    EXPECT_EQ(texts(), (QStringList{u"Truck 12 entered District North at 14:01"_s,
                                    u"Truck 12 left District North at 14:03"_s}));
    // A vehicle that is first placed inside has not entered.
    engine.onReport(at(u"7"_s, acrossSouth(300)));
    // Unit 7 is first heard 300 m inside. With no earlier position there is no crossing, so the
    // count stays at unit 12's two alarms.
    EXPECT_EQ(raised.size(), 2);
}

TEST_F(RuleEngineTest, OverTheLimitIsOneAlarmHoweverLongAndRepeatsCountWhileItIsOpen) {
    Rule limit = rule(u"school"_s, Rule::Kind::Speed, {u"school"_s});
    limit.limitMph = 20;
    engine.setRules({limit});
    const GeoPoint inZone{39.700, -104.9505};
    engine.onReport(at(u"12"_s, {39.8, -104.95}, 60)); // over, but not in the zone
    EXPECT_EQ(raised.size(), 0);
    // Five reports at 31 mph inside the zone are one continuing break and raise a single alarm. It
    // is stamped 14:00 because the clock never moves in this test.
    for (int i = 0; i < 5; ++i)
        engine.onReport(at(u"12"_s, inZone, 31));
    ASSERT_EQ(raised.size(), 1);
    EXPECT_EQ(texts().first(), u"Truck 12 at 31 mph, over 20 mph, at 14:00"_s);
    // Under, then over again while the alarm is open: a repeat on it.
    engine.onReport(at(u"12"_s, inZone, 15));
    // The 15 mph report ends the excess but leaves the alarm open. Going over again at 25 then
    // counts as a repeat on that alarm rather than a new raise.
    engine.onReport(at(u"12"_s, inZone, 25));
    EXPECT_EQ(raised.size(), 1);
    ASSERT_EQ(repeated.size(), 1);
    EXPECT_EQ(engine.openAlarms().value(0).repeats, 1);
    // Acknowledged while still over: nothing until the next break.
    const quint64 id = engine.openAlarms().value(0).id;
    QSignalSpy acknowledged(&engine, &RuleEngine::alarmAcknowledged);
    // acknowledge returns true only the first time for an id. The second call changes nothing and
    // emits no second alarmAcknowledged, whose second argument carries who acknowledged.
    EXPECT_TRUE(engine.acknowledge(id, u"North desk"_s));
    EXPECT_FALSE(engine.acknowledge(id, u"North desk"_s));
    EXPECT_EQ(acknowledged.size(), 1);
    EXPECT_EQ(acknowledged.at(0).at(1).toString(), u"North desk"_s);
    // At 26 mph after the acknowledgement it is still the same break, so nothing is raised.
    // Dropping to 10 ends the break, and 40 starts a new one with its own alarm.
    engine.onReport(at(u"12"_s, inZone, 26));
    EXPECT_EQ(raised.size(), 1);
    engine.onReport(at(u"12"_s, inZone, 10));
    engine.onReport(at(u"12"_s, inZone, 40));
    EXPECT_EQ(raised.size(), 2);
    // After the second raise a single alarm is open; the acknowledged one is not counted alongside
    // the new one.
    EXPECT_TRUE(engine.openAlarms().size() == 1);
}

TEST_F(RuleEngineTest, StoppedSilentAndEscalationComeWithTimeAndNotBefore) {
    Rule stopped = rule(u"stop"_s, Rule::Kind::Stopped, {u"north"_s}); // stops allowed there
    stopped.minutes = 10;
    Rule silent = rule(u"silent"_s, Rule::Kind::Silent);
    silent.minutes = 15;
    silent.severity = Rule::Severity::Notice;
    Rule escalation = rule(u"escalate"_s, Rule::Kind::Escalation);
    escalation.minutes = 2;
    engine.setRules({stopped, silent, escalation});

    // Stopped outside the allowed district: at ten minutes, not before.
    engine.onReport(at(u"12"_s, {39.70, -104.90}, 0));
    engine.onReport(at(u"14"_s, acrossSouth(300), 0)); // stopped inside: allowed
    clock.advance(5 * 60'000);
    engine.onReport(at(u"12"_s, {39.70001, -104.90}, 0)); // a few metres: still the stop
    engine.onReport(at(u"14"_s, acrossSouth(300), 0));
    // Nine minutes 55 seconds have now passed since unit 12 stopped at 14:00. The alarm comes from
    // the clock moving on its own, with no report, once five more seconds reach ten minutes.
    clock.advance(4 * 60'000 + 55'000);
    EXPECT_EQ(raised.size(), 0);
    clock.advance(5000);
    EXPECT_EQ(texts(), QStringList{u"Truck 12 stopped for 10 minutes since 14:00"_s});
    // Moving again ends it; it is one alarm however long it stood.
    clock.advance(60'000);
    // At 14:11 unit 12 moves at 25 mph, which ends the stop. Unit 14 reports again still standing
    // inside the district, where stops are allowed.
    engine.onReport(at(u"12"_s, {39.71, -104.90}, 25));
    engine.onReport(at(u"14"_s, acrossSouth(300), 0));
    clock.advance(3 * 60'000);
    EXPECT_EQ(raised.size(), 1);

    // Silent: 15 minutes after it was last heard, as a notice.
    clock.advance(15 * 60'000);
    // Both units were last heard at 14:11, so the 15 minutes pass at 14:26, within this advance
    // from 14:14 to 14:29. The two silence alarms may arrive in either order, hence the sort
    // below.
    ASSERT_EQ(raised.size(), 3) << texts().join(u" | ").toStdString();
    QStringList silences = texts().mid(1);
    silences.sort();
    EXPECT_EQ(silences,
              (QStringList{u"Truck 12 silent since 14:11"_s, u"Vehicle 14 silent since 14:11"_s}));
    // raised.at(1) is the first silence alarm, whichever unit it belongs to.
    EXPECT_EQ(raised.at(1).at(0).value<RuleAlarm>().severity, Rule::Severity::Notice);
    clock.advance(60 * 60'000);
    EXPECT_EQ(raised.size(), 3) << "silence going on is one break";

    // An emergency left open: at two minutes, then ended by its
    // acknowledgement.
    engine.onReport(at(u"12"_s, {39.71, -104.90}, 25));
    engine.onEmergencyRaised(u"12"_s);
    // 115 s after the emergency is short of two minutes; the next 5 s reach 120 s and raise it.
    clock.advance(115'000);
    EXPECT_EQ(raised.size(), 3);
    clock.advance(5000);
    ASSERT_EQ(raised.size(), 4);
    EXPECT_EQ(texts().last(), u"Truck 12: emergency not acknowledged after 2 minutes"_s);
    engine.onEmergencyAcknowledged(u"12"_s);
    // Ten minutes is less than the 15-minute silence counted from unit 12's report at 15:29, and
    // unit 14's silence is still the earlier break. So no alarm is expected here, as the emergency
    // has been acknowledged.
    clock.advance(10 * 60'000);
    EXPECT_EQ(raised.size(), 4) << texts().join(u" | ").toStdString();
}

TEST_F(RuleEngineTest, ARuleAppliesToItsVehiclesAndGroupsAndNotWhenSwitchedOff) {
    Rule buses = rule(u"bus-speed"_s, Rule::Kind::Speed);
    buses.limitMph = 40;
    buses.groups = {u"Buses"_s};
    Rule truck = rule(u"truck-speed"_s, Rule::Kind::Speed);
    truck.limitMph = 40;
    truck.vehicles = {u"12"_s};
    // Were it enabled, this 1 mph limit would catch every unit, unit 7 included. Unit 7 matches no
    // other rule and so raises nothing.
    Rule off = rule(u"everyone"_s, Rule::Kind::Speed);
    off.limitMph = 1;
    off.enabled = false;
    engine.setRules({buses, truck, off});
    // All three units report at a point outside both areas, so these area-less speed rules must
    // apply everywhere.
    for (const QString& unit : {u"12"_s, u"301"_s, u"7"_s})
        engine.onReport(at(unit, {39.8, -104.9}, 50));
    QStringList who;
    for (const RuleAlarm& alarm : engine.openAlarms())
        who << alarm.rule + u':' + alarm.unit;
    // The open alarms follow the order of the reports: 12 before 301.
    EXPECT_EQ(who, (QStringList{u"truck-speed:12"_s, u"bus-speed:301"_s}));
}

} // namespace

TEST(RuleJson, RoundTripsAndRefusesWhatIsNotARule) {
    Rule speed = rule(u"School speed"_s, Rule::Kind::Speed, {u"school"_s});
    speed.limitMph = 20;
    speed.severity = Rule::Severity::Notice;
    speed.groups = {u"Buses"_s};
    speed.notify = true;
    // The rule rebuilt from toJson must compare equal to the original, including limit, severity,
    // groups and notify.
    EXPECT_EQ(Rule::fromJson(speed.toJson()), speed);

    const struct {
        const char* json;
        const char* why;
    } refused[] = {
        {R"({"kind":"speed"})", "\"name\""},
        {R"({"name":"a","kind":"fly"})", "\"kind\""},
        {R"({"name":"a","kind":"speed","severity":"loud"})", "\"severity\""},
        {R"({"name":"a","kind":"speed","limit":"fast"})", "\"limit\""},
        {R"({"name":"a","kind":"silent","minutes":2.5})", "\"minutes\""},
        {R"({"name":"a","kind":"silent","minutes":99999})", "\"minutes\""},
        {R"({"name":"a","kind":"enters","areas":[1]})", "\"areas\""},
        {R"({"name":"a","kind":"enters","enabled":"yes"})", "\"enabled\""},
    };
    // Each object must be refused with a reason naming the offending key in quotes. The cases are:
    // a missing name, an unknown kind or severity, a text limit, minutes that are fractional or
    // too large, a non-text area, and a text enabled flag.
    for (const auto& item : refused) {
        QString why;
        const QJsonObject json = QJsonDocument::fromJson(item.json).object();
        EXPECT_FALSE(Rule::fromJson(json, &why)) << item.json;
        EXPECT_TRUE(why.contains(QLatin1String(item.why))) << item.json << " " << why.toStdString();
    }
}

TEST(RuleBookTest, KeepsAreasByIdAndRulesByNameAndForgetsARemovedAreaInItsRules) {
    RuleBook book;
    QSignalSpy rulesPut(&book, &RuleBook::rulePut);
    Area unnamed = district();
    unnamed.id.clear();
    // An area put with an empty id gets a generated one, "area-1" for the first. An area with its
    // own id keeps it, and an empty Area is refused with an empty id.
    const QString id = book.putArea(unnamed);
    EXPECT_EQ(id, u"area-1"_s);
    EXPECT_EQ(book.putArea(school()), u"school"_s);
    EXPECT_TRUE(book.putArea(Area{}).isEmpty()) << "an invalid area is refused";

    QString why;
    // An Enters rule with no areas is refused with a reason.
    EXPECT_FALSE(book.putRule(rule(u"In"_s, Rule::Kind::Enters), &why));
    EXPECT_FALSE(why.isEmpty());
    ASSERT_TRUE(book.putRule(rule(u"In"_s, Rule::Kind::Enters, {id, u"school"_s})));
    // Removing the school area cuts the rule's list down to the generated id. That rewrite is the
    // second rulePut; the first is the successful put, and the refused put emits nothing.
    EXPECT_TRUE(book.removeArea(u"school"_s));
    ASSERT_NE(book.rule(u"In"_s), nullptr);
    EXPECT_EQ(book.rule(u"In"_s)->areas, QStringList{id});
    EXPECT_EQ(rulesPut.size(), 2);
    // A second removal of the same id finds nothing and returns false.
    EXPECT_FALSE(book.removeArea(u"school"_s));
    // Removing the only rule leaves the book with none.
    EXPECT_TRUE(book.removeRule(u"In"_s));
    EXPECT_TRUE(book.rules().isEmpty());
}
