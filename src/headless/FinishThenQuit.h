#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace mapvale {

class Console;
class Timer;

// What the headless face does at the end of its standard input: the commands
// already given are not dropped. Every command on the transmit queue runs to
// its outcome (answered, or not responding after its tries) and the interface
// unit's configuration finishes; then finished() is emitted. The console is
// looked at on a timer of its own clock.
class FinishThenQuit final : public QObject {
    Q_OBJECT
public:
    static constexpr int kLookEveryMs = 100;

    explicit FinishThenQuit(Console& console, QObject* parent = nullptr);
    ~FinishThenQuit() override;

    void start();
    // Something else to be done before the end (answers still to come).
    void alsoWaitFor(std::function<bool()> busy) { m_busy = std::move(busy); }

signals:
    void finished();

private:
    bool idle() const;
    void look();

    Console& m_console;
    std::unique_ptr<Timer> m_timer;
    bool m_started = false;
    std::function<bool()> m_busy;
};

} // namespace mapvale
