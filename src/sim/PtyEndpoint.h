#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace mapvale {
class Clock;
class Timer;
} // namespace mapvale

namespace mapvale::sim {

// The simulator's end of the serial line. Either a pseudo-terminal pair the
// simulator makes itself (openpty, both sides raw), whose other side the
// console opens as its serial device, or a real serial device (a USB serial
// adapter wired to the console's port with a null-modem cable), set to 9600
// baud, 8 data bits, no parity, 1 stop bit, raw, no flow control.
//
// Non-blocking throughout: bytes are read when the descriptor says it has
// some (QSocketNotifier) and handed on with bytesReceived(); writes that the
// descriptor cannot take at once wait in a buffer until it can.
//
// A pseudo-terminal has no baud rate: bytes written arrive at once. With
// setPacing() the endpoint lets them out at most at a given rate (960 bytes
// a second is 9600 baud with start and stop bits), as the real line would.
//
// For a pseudo-terminal the endpoint keeps its own descriptor of the console
// side open, so that the console may close and reopen its port without the
// line hanging up.
class PtyEndpoint final : public QObject {
    Q_OBJECT
public:
    static constexpr int kLineRateBytesPerSecond = 960;

    explicit PtyEndpoint(QObject* parent = nullptr);
    ~PtyEndpoint() override;

    bool openPseudoTerminal();
    bool openDevice(const QString& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // The device the console should open: "/dev/pts/N", or the device path.
    QString consoleSidePath() const { return m_consolePath; }
    QString errorString() const { return m_errorString; }

    // 0 (the default): as fast as the descriptor takes them. Otherwise at
    // most bytesPerSecond, timed by the clock's timers.
    void setPacing(int bytesPerSecond, Clock* clock);
    void write(const QByteArray& bytes);
    // Bytes written but not yet handed to the descriptor.
    qsizetype pendingBytes() const { return m_paced.size() + m_outgoing.size(); }

signals:
    void bytesReceived(const QByteArray& bytes);
    // The descriptor failed (a device unplugged); it has been closed.
    void failed(const QString& reason);

private:
    bool setUp(int fd, const QString& consolePath);
    void onReadable();
    void onWritable();
    void flush();
    void onPaceTick();
    void fail(const QString& reason);

    int m_fd = -1;
    int m_heldConsoleSide = -1;
    QString m_consolePath;
    QString m_errorString;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_outgoing; // for the descriptor
    QByteArray m_paced;    // waiting for its turn at the paced rate

    int m_rate = 0;
    Clock* m_clock = nullptr;
    std::unique_ptr<Timer> m_paceTimer;
    qint64 m_lastPaceMs = 0;
    qint64 m_credit = 0; // thousandths of a byte
};

} // namespace mapvale::sim
