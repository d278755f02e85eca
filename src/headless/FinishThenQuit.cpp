/*
 * Polls the console on a single-shot timer of its own clock, every kLookEveryMs, until the
 * transmit queue is empty, the interface unit is no longer configuring and any extra busy check is
 * false. It then stops the timer and emits finished.
 */
#include "headless/FinishThenQuit.h"

#include "console/Console.h"
#include "console/InterfaceUnit.h"
#include "core/Clock.h"
#include "tx/TxQueue.h"

namespace mapvale {

FinishThenQuit::FinishThenQuit(Console& console, QObject* parent)
    : QObject(parent), m_console(console), m_timer(console.clock().createTimer()) {
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { look(); });
}

FinishThenQuit::~FinishThenQuit() = default;

void FinishThenQuit::start() {
    if (m_started)
        return;
    m_started = true;
    look();
}

// m_busy is optional, and a function that was never set counts as not busy.
bool FinishThenQuit::idle() const {
    return m_console.queue().pendingCount() == 0 && !m_console.interfaceUnit().isConfiguring() &&
           !(m_busy && m_busy());
}

void FinishThenQuit::look() {
    if (idle()) {
        m_timer->stop();
        emit finished();
        return;
    }
    m_timer->start(kLookEveryMs);
}

} // namespace mapvale
