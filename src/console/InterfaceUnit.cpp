/*
 * Builds the byte commands that configure the interface unit and sends them spaced in time without
 * blocking. startUpCommands turns the settings into seven framed commands through unitCommand.
 * ConfigureInterfaceUnit wraps each command in a write step and hands the steps to
 * UnitCommandSequence. The sequence runs the first step at once and the rest from its single-shot
 * timer. A generation counter, bumped by every stop, lets runSteps notice a step that restarted or
 * stopped the sequence.
 */
#include "console/InterfaceUnit.h"

#include "config/AppSettings.h"
#include "tx/Frames.h"

namespace mapvale {

QByteArray unitCommand(const QString& text, UnitTerminator terminator) {
    QByteArray bytes;
    // Room for DLE plus at most two terminator bytes.
    bytes.reserve(text.size() + 3);
    bytes.append(kDle);
    // One byte per character: the unit speaks 8-bit text.
    bytes.append(text.toLatin1());
    bytes.append(terminator == UnitTerminator::LfCr ? QByteArrayLiteral("\n\r")
                                                    : QByteArrayLiteral("\r"));
    return bytes;
}

QByteArray unitStopCommand() {
    return QByteArray(1, kEsc);
}

QString trunkLetter(const QString& trunking) {
    // An exact, case-sensitive match; any other value, the empty one included, gives no letter.
    if (trunking == QLatin1String("Trunking"))
        return QStringLiteral("y");
    if (trunking == QLatin1String("Conv."))
        return QStringLiteral("n");
    return {};
}

QString validLetter(qint16 validateCor) {
    // Only 1 and 0 are known; any other stored value leaves "valid=" without a letter.
    if (validateCor == 1)
        return QStringLiteral("y");
    if (validateCor == 0)
        return QStringLiteral("n");
    return {};
}

QList<QByteArray> startUpCommands(const AppSettings& settings) {
    using enum UnitTerminator;
    return {
        unitCommand(QStringLiteral("PTT=") + settings.AIR, LfCr),
        unitCommand(QStringLiteral("COR=") + settings.COR, LfCr),
        // The same console number as in the frames, fallback included.
        unitCommand(
            QStringLiteral("CONSOLE=") + QString::number(ConsoleNumber(settings.ConsoleNum)), LfCr),
        unitCommand(QStringLiteral("DELAY=") + settings.PTTDealy, LfCr),
        unitCommand(QStringLiteral("SPEED=") + settings.Speed, LfCr),
        unitCommand(QStringLiteral("trunk=") + trunkLetter(settings.Trunking), Cr),
        unitCommand(QStringLiteral("valid=") + validLetter(settings.ValidateCOR), Cr),
    };
}

// ---------------------------------------------------------------------------

UnitCommandSequence::UnitCommandSequence(Clock& clock) : m_timer(clock.createTimer()) {
    // Single-shot: runSteps arms it again for each pause, so one firing runs the steps up to the
    // next pause.
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { runSteps(); });
}

UnitCommandSequence::~UnitCommandSequence() = default;

void UnitCommandSequence::start(std::vector<Step> steps, Finished finished) {
    // Stopping first bumps the generation, so a runSteps call still inside an earlier run returns
    // without touching these steps.
    stop();
    m_steps = std::move(steps);
    m_finished = std::move(finished);
    m_next = 0;
    m_running = true;
    runSteps();
}

void UnitCommandSequence::stop() {
    m_timer->stop();
    m_running = false;
    ++m_generation;
    m_steps.clear();
    m_finished = nullptr;
}

void UnitCommandSequence::runSteps() {
    // If a step calls start or stop, m_generation changes. This call then returns at once, leaving
    // the new run and its callback alone.
    const quint64 generation = m_generation;
    while (m_running && m_next < m_steps.size()) {
        // m_next is advanced before the step runs, so a timer firing during the step resumes after
        // it.
        const std::size_t index = m_next++;
        // A copy: the step may restart or stop this sequence while it runs.
        const Step step = m_steps[index];
        // A step without a run function counts as succeeded.
        const bool ok = step.run ? step.run() : true;
        if (generation != m_generation)
            return;
        if (!ok) {
            // The callback is taken before stop(), which clears m_finished. The callback may
            // therefore start a new sequence.
            Finished finished = std::move(m_finished);
            stop();
            if (finished)
                finished(false);
            return;
        }
        // A pause ends this call and the timer resumes it. A zero pause runs the next step in this
        // same loop. The last step never arms the timer, so finished comes at once.
        if (step.pauseAfterMs > 0 && m_next < m_steps.size()) {
            m_timer->start(step.pauseAfterMs);
            return;
        }
    }
    if (!m_running)
        return;
    // Every step ran, so finished is told true.
    Finished finished = std::move(m_finished);
    stop();
    if (finished)
        finished(true);
}

// ---------------------------------------------------------------------------

InterfaceUnit::InterfaceUnit(Clock& clock, PortWriter write, PortErrorReporter showPortError)
    : m_write(std::move(write)), m_showPortError(std::move(showPortError)), m_sequence(clock) {}

void InterfaceUnit::ConfigureInterfaceUnit(const AppSettings& settings) {
    const QList<QByteArray> commands = startUpCommands(settings);
    std::vector<UnitCommandSequence::Step> steps;
    steps.reserve(static_cast<std::size_t>(commands.size()));
    for (qsizetype i = 0; i < commands.size(); ++i) {
        // A pause after each of the first five; "trunk=" and "valid=" go
        // out back to back.
        const int pause = i < 5 ? kUnitCommandPauseMs : 0;
        // Each step holds its own bytes. The write's result decides whether the sequence goes on.
        // With 250 ms pauses the steps run at 0, 250, 500, 750, 1000, 1250 and 1250 ms.
        steps.push_back({[this, bytes = commands.at(i)] { return m_write(bytes); }, pause});
    }
    // Only a failure reports the port error; a completed run says nothing, and a stopped one never
    // reaches this callback.
    m_sequence.start(std::move(steps), [this](bool completed) {
        if (!completed && m_showPortError)
            m_showPortError();
    });
}

} // namespace mapvale
