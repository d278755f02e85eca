/*
 * Registers the "stats" command with the headless front end. Its handler refuses any field besides
 * "cmd", then reads the receive path's drop counts from the console and emits them as one stats
 * event. Both objects are captured by reference, so they must outlive the registered handler.
 */
#include "headless/StatsCommand.h"

#include "console/Console.h"
#include "headless/HeadlessFrontEnd.h"
#include "rx/ReceivePath.h"

#include <optional>

namespace mapvale {

void registerStatsCommand(HeadlessFrontEnd& frontEnd, Console& console) {
    frontEnd.registerCommand(
        QStringLiteral("stats"),
        [&frontEnd, &console](const QJsonObject& command) -> std::optional<QString> {
            // The first key other than "cmd" ends the command with that key named in the returned
            // text, and no event is emitted.
            for (auto it = command.begin(); it != command.end(); ++it)
                if (it.key() != QLatin1String("cmd"))
                    return QStringLiteral("stats has no field \"%1\"").arg(it.key());
            // The counts are read when the command runs, so each stats event reflects the totals
            // at that moment.
            const FrameAssembler::DropCounts& drops = console.receivePath().drops();
            frontEnd.emitEvent({{QStringLiteral("event"), QStringLiteral("stats")},
                                {QStringLiteral("outOfStepBytes"), drops.outOfStepBytes},
                                {QStringLiteral("tailsCut"), drops.tailsCut},
                                {QStringLiteral("linesRejected"), drops.linesRejected},
                                {QStringLiteral("headersCut"), drops.headersCut}});
            return std::nullopt;
        });
}

} // namespace mapvale
