#pragma once

#include <QObject>

class QSocketNotifier;

namespace mapvale {

// Turns SIGTERM, SIGINT and SIGHUP into a signal of the event loop, so that a
// service manager, Ctrl+C or a closed terminal end the console the way quit
// does: the port closed, the lock and temporary folders removed, exit status
// 0. The handler only writes the signal's number to a socket pair (the one
// thing a handler may safely do); the event loop reads it. One watcher per
// process; SIGPIPE is ignored while it lives, so a reader that goes away is
// seen as a failed write, not a sudden death.
class SignalWatcher final : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace mapvale
