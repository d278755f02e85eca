/*
 * Puts out a timed stream of valid unit frames, held to a byte rate, and counts exactly what it
 * sent. start() records the start time and builds the first frame, then runs a timer every
 * kTickMs. Each tick() works out the bytes the elapsed time allows and emits whole frames through
 * transmit() until the next would go over. The run ends once the duration is reached. makeFrame()
 * draws the kind from the weighted mix and the unit from the list, using one generator seeded from
 * the config.
 */
#include "sim/Flood.h"

#include "core/Clock.h"
#include "sim/PositionLine.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace mapvale::sim {

FrameMix FloodConfig::defaultMix() {
    FrameMix mix{};
    mix[static_cast<size_t>(FrameKind::Position)] = 6;
    mix[static_cast<size_t>(FrameKind::Status)] = 2;
    mix[static_cast<size_t>(FrameKind::Ack)] = 1;
    mix[static_cast<size_t>(FrameKind::Value)] = 1;
    mix[static_cast<size_t>(FrameKind::ClockInOut)] = 1;
    mix[static_cast<size_t>(FrameKind::Card)] = 1;
    return mix;
}

bool FloodConfig::parseMix(const QString& text, FrameMix* mix, QString* error) {
    QString ignored;
    // A null error is pointed at a local so the assignments below need no checks.
    if (!error)
        error = &ignored;
    FrameMix result{};
    int total = 0;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList pair = part.trimmed().split(u':');
        FrameKind kind{};
        // A part such as "ack" with no colon keeps weight 1; "position:2:3" is refused by the size
        // check below.
        if (!frameKindFromName(pair[0], &kind)) {
            *error = QStringLiteral("unknown frame kind \"%1\"").arg(pair[0]);
            return false;
        }
        int weight = 1;
        if (pair.size() > 1) {
            bool ok = false;
            weight = pair[1].toInt(&ok);
            if (!ok || weight < 0 || weight > 1000 || pair.size() > 2) {
                *error = QStringLiteral("bad weight in \"%1\"").arg(part);
                return false;
            }
        }
        result[static_cast<size_t>(kind)] = weight;
        total += weight;
    }
    // An empty text or all-zero weights are refused, so a parsed mix always has a positive weight
    // for pickKind; *mix is written only on success.
    if (total == 0) {
        *error = QStringLiteral("the mix has no frame kind with a weight");
        return false;
    }
    *mix = result;
    return true;
}

QString FloodReport::summary() const {
    // For example, 9597 bytes over 10000 ms prints 10.000 s and 959.7 bytes/s; a zero length
    // prints a rate of 0 rather than dividing by it.
    const double seconds = static_cast<double>(endedMs - startedMs) / 1000.0;
    QString out = QStringLiteral("flood: %1 frames, %2 bytes in %3 s (%4 bytes/s)\n")
                      .arg(frameCount)
                      .arg(bytes)
                      .arg(seconds, 0, 'f', 3)
                      .arg(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0, 0, 'f', 1);
    for (int i = 0; i < kFrameKindCount; ++i) {
        if (frames[static_cast<size_t>(i)] > 0)
            out += QStringLiteral("  %1 %2\n")
                       .arg(frameKindName(static_cast<FrameKind>(i)), -20)
                       .arg(frames[static_cast<size_t>(i)]);
    }
    return out;
}

Flood::Flood(FloodConfig config, Clock& clock, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_clock(clock), m_timer(clock.createTimer()),
      m_rng(m_config.seed) {
    // makeFrame draws an index up to size() - 1, so the list is filled from the defaults when none
    // are given.
    m_units = m_config.units.empty() ? FleetConfig::defaultUnits(25) : m_config.units;
    // A mix with no positive weight would leave pickKind nothing to choose by, so the default mix
    // takes its place.
    if (std::all_of(m_config.mix.begin(), m_config.mix.end(), [](int w) { return w <= 0; }))
        m_config.mix = FloodConfig::defaultMix();
    m_timer->setCallback([this] { tick(); });
}

Flood::~Flood() = default;

void Flood::start() {
    if (m_running)
        return;
    m_running = true;
    m_report = FloodReport{};
    m_report.startedMs = m_clock.monotonicMs();
    // The next frame is built ahead so that tick() can compare its size with the allowance before
    // sending it.
    m_next = makeFrame();
    m_timer->start(kTickMs);
}

void Flood::stop() {
    if (m_running)
        finish();
}

// Reached through stop(): endedMs is the real clock time here, whereas a run that ends on its own
// records exactly startedMs plus the duration.
void Flood::finish() {
    m_timer->stop();
    m_running = false;
    m_report.endedMs = m_clock.monotonicMs();
    emit finished();
}

void Flood::tick() {
    const qint64 durationMs = std::llround(m_config.durationSeconds * 1000.0);
    const qint64 elapsed = std::min(m_clock.monotonicMs() - m_report.startedMs, durationMs);
    // The allowance counts from the start, and elapsed is capped at the duration, so a late tick
    // catches up but never passes rate x duration. For example, at 960 bytes/s and 250 ms, 240
    // bytes may have gone out in all.
    const qint64 allowed = static_cast<qint64>(m_config.bytesPerSecond) * elapsed / 1000;
    while (m_report.bytes + m_next.bytes().size() <= allowed) {
        const QByteArray bytes = m_next.bytes();
        const auto kind = m_next.kind();
        ++m_report.frames[static_cast<size_t>(kind)];
        ++m_report.frameCount;
        m_report.bytes += bytes.size();
        if (m_config.keepLog) {
            m_report.log.push_back(SentFrame{elapsed, elapsed, m_next.header.unit, kind, bytes});
        }
        emit transmit(bytes);
        m_next = makeFrame();
    }
    // endedMs comes from the duration, not the clock, so summary() shows the configured length
    // even when this tick fired late.
    if (elapsed >= durationMs) {
        m_report.endedMs = m_report.startedMs + durationMs;
        m_timer->stop();
        m_running = false;
        emit finished();
    }
}

FrameKind Flood::pickKind() {
    // The mix is indexed by FrameKind, so the default weights pick Position 6 times in 12.
    std::discrete_distribution<int> pick(m_config.mix.begin(), m_config.mix.end());
    return static_cast<FrameKind>(pick(m_rng));
}

UnitFrame Flood::makeFrame() {
    const FrameKind kind = pickKind();
    const UnitConfig& unit =
        m_units[std::uniform_int_distribution<size_t>(0, m_units.size() - 1)(m_rng)];
    const int cls = unit.messageClass;
    const auto real = [this](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(m_rng);
    };
    const auto digit = [this] { return std::uniform_int_distribution<int>(0, 9)(m_rng); };
    const auto line = [&] {
        Fix fix;
        fix.utc = m_clock.currentDateTime().toUTC();
        // Positions fall within 0.02 degrees of the centre on each axis; speeds run up to 45 mph,
        // converted to knots.
        fix.latitude = m_config.centreLatitude + real(-0.02, 0.02);
        fix.longitude = m_config.centreLongitude + real(-0.02, 0.02);
        fix.speedKnots = knotsFromMph(real(0, 45));
        fix.courseDegrees = real(0, 359.9);
        return positionLine(unit.id, cls, fix,
                            std::uniform_int_distribution<quint32>(0, 800'000'000)(m_rng),
                            static_cast<quint8>(digit()));
    };
    switch (kind) {
    case FrameKind::Position:
        return positionReport(unit.id, cls, digit(), line());
    case FrameKind::Emergency:
        return emergencyReport(unit.id, cls);
    case FrameKind::EmergencyWithPosition:
        return emergencyReport(unit.id, cls, line());
    case FrameKind::Status:
        return headerReport(unit.id, cls, MessageType::Status, digit());
    case FrameKind::Ack:
        return headerReport(unit.id, cls, MessageType::Ack, digit());
    case FrameKind::NegativeAck:
        return headerReport(unit.id, cls, MessageType::NegativeAck, digit());
    case FrameKind::Antenna:
        return headerReport(unit.id, cls, MessageType::Antenna, digit());
    case FrameKind::Card:
        return headerReport(unit.id, cls, MessageType::Card, digit());
    case FrameKind::Value:
        return valueReport(unit.id, cls,
                           std::uniform_int_distribution<quint32>(0, kMaxReportValue)(m_rng));
    case FrameKind::ClockInOut:
        return clockReport(unit.id, cls,
                           std::uniform_int_distribution<int>(1, 2)(m_rng) == 1
                               ? ClockDigit::ClockIn
                               : ClockDigit::ClockOut,
                           QByteArray::number(std::uniform_int_distribution<int>(1, 999999)(m_rng))
                               .rightJustified(6, '0'));
    }
    // Reached only for a FrameKind value that the switch does not list.
    return headerReport(unit.id, cls, MessageType::Status, 0);
}

} // namespace mapvale::sim
