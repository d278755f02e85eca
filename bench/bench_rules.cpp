// The rules on each report: 1,000 polygon areas and 50 rules over 5,000
// vehicles, reports at four times the line rate. The time to evaluate one
// report (the areas' index, the border test, every rule that applies).

#include "core/Clock.h"
#include "rules/RuleEngine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <vector>

namespace {

using namespace mapvale;

// Units run from 1000 to 5999, and the group lookup below turns each one into one of seven groups
// by its remainder mod 7.
constexpr int kVehicles = 5000;

// The id and the name share the index row*40+col, so d0 is the south-west octagon and d999 the
// north-east one; row 2, col 5 gives d85.
QList<Area> thousandDistricts() {
    // A 40 × 25 grid of irregular octagons over about 60 × 40 km.
    QList<Area> areas;
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 40; ++col) {
            Area area;
            area.id = QStringLiteral("d%1").arg(row * 40 + col);
            area.name = QStringLiteral("District %1").arg(row * 40 + col);
            const double lat = 39.5 + row * 0.016;
            const double lon = -105.3 + col * 0.018;
            // The eight vertices sit at 45° steps. The radius cycles through 0.007, 0.008 and
            // 0.009 degrees with (row+col+k)%3, which makes the octagons irregular, and longitude
            // is stretched by 1.3.
            for (int k = 0; k < 8; ++k) {
                const double angle = k * 3.14159265 / 4;
                const double r = 0.007 + 0.001 * ((row + col + k) % 3);
                area.ring.append({lat + r * std::sin(angle), lon + 1.3 * r * std::cos(angle)});
            }
            areas << area;
        }
    return areas;
}

QList<Rule> fiftyRules() {
    QList<Rule> rules;
    for (int i = 0; i < 50; ++i) {
        Rule rule;
        rule.name = QStringLiteral("rule %1").arg(i);
        // Kinds cycle through five, so each kind has ten rules.
        const int kind = i % 5;
        rule.kind = kind == 0   ? Rule::Kind::Enters
                    : kind == 1 ? Rule::Kind::Leaves
                    : kind == 2 ? Rule::Kind::Speed
                    : kind == 3 ? Rule::Kind::Stopped
                                : Rule::Kind::Silent;
        // Multiplying by 17 and 31 modulo 1000 scatters each rule's two areas over the grid; rule
        // 3 names d51 and d93.
        rule.areas = {QStringLiteral("d%1").arg(i * 17 % 1000), QStringLiteral("d%1").arg(i * 31 % 1000)};
        // Speed rules have i%5 == 2 (2, 7, 12, …). The odd ones (7, 17, 27, 37, 47) lose their
        // areas, so five of the ten apply everywhere.
        if (rule.kind == Rule::Kind::Speed && i % 2)
            rule.areas.clear(); // anywhere
        rule.limitMph = 45;
        rule.minutes = 20;
        // Every third rule (i = 0, 3, 6, …) is limited to the group i%7.
        if (i % 3 == 0)
            rule.groups = {QStringLiteral("group %1").arg(i % 7)};
        rules << rule;
    }
    return rules;
}

void BM_EvaluateReport(benchmark::State& state) {
    SystemClock clock;
    RuleEngine engine(clock);
    engine.setAreas(thousandDistricts());
    engine.setRules(fiftyRules());
    // The lookup parses the unit as a number, so unit 1000 is in group 6, 1001 in group 0, and so
    // on.
    engine.setGroupLookup([](const QString& unit) {
        return QStringLiteral("group %1").arg(unit.toInt() % 7);
    });
    std::vector<Report> reports;
    for (int step = 0; step < 4; ++step)
        for (int v = 0; v < kVehicles; ++v) {
            Report report;
            report.unit = static_cast<quint16>(1000 + v);
            // Vehicles sit on a grid 70 rows high, spaced 0.0057° by 0.0101°. Each step nudges
            // every position a little, giving four reports per vehicle and 20,000 in all, stored
            // step by step.
            report.position = GeoPoint{39.5 + (v % 70) * 0.0057 + step * 0.0009,
                                       -105.3 + (v / 70) * 0.0101 + step * 0.0011};
            report.speedMph = 20.0 + (v + step) % 40;
            reports.push_back(report);
        }
    // Each vehicle's first report is given outside the timing, so the timed reports are moves from
    // a known position.
    for (const Report& report : reports) // every vehicle placed once
        engine.onReport(report);
    size_t i = 0;
    // The loop cycles through all 20,000 reports, so a vehicle's next timed report comes from the
    // next step. Wrapping from step 3 back to step 0 moves it back.
    for (auto _ : state) {
        engine.onReport(reports[i]);
        i = (i + 1) % reports.size();
    }
    // Read after the timing loop, so it counts whatever alarms are still open at the end.
    state.counters["open alarms"] = static_cast<double>(engine.openAlarms().size());
}
BENCHMARK(BM_EvaluateReport)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
