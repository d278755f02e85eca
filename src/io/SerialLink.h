#pragma once

#include "core/SerialPortInterface.h"

#include <QSerialPort>
#include <QStringList>

namespace mapvale {

// The console's serial line over QSerialPort: 9600 baud, no parity, 8 data
// bits, 1 stop bit, no flow control, raw. Every byte goes out and comes in
// exactly as it is; nothing is translated, added or dropped.
//
// Everything is non-blocking and runs on the owning thread's event loop:
// writes are queued and flushed when the device can take them, received
// bytes are handed on as soon as readyRead arrives.
//
// A device that fails while open (an unplugged USB adapter, the far end of a
// pseudo-terminal gone) is closed at once, and failed() is emitted once for
// that failure. Left open, QSerialPort would keep polling the dead
// descriptor and report the same error again and again at full CPU. Reopening
// is the owner's decision, from a timer. failed() is emitted from inside the
// port's own notification, so a slot connected to it must not delete the link
// (deleteLater() is fine).
class SerialLink final : public SerialPortInterface {
    Q_OBJECT
public:
    explicit SerialLink(QObject* parent = nullptr);
    ~SerialLink() override;

    // deviceName is a full device path ("/dev/ttyS0", "/dev/pts/3", a
    // symlink to a device) or a Windows port name ("COM3"). An open port is
    // closed first. Input already waiting in the device is dropped. A device
    // another console holds (under any of its names) is refused.
    bool open(const QString& deviceName) override;
    void close() override;
    bool isOpen() const override;
    QString deviceName() const override { return m_deviceName; }
    bool write(const QByteArray& bytes) override;
    bool confirmsWrites() const override { return true; }
    QString errorString() const override { return m_errorString; }
    qint64 bytesWaiting() const override;

    // The system location of every serial port the computer has, USB
    // adapters included, for a port picker. Pseudo-terminals are not listed.
    static QStringList availablePorts();

private:
    bool applyLineSettings();
    // Takes the open device for this process alone; false when another
    // process holds it.
    bool takeExclusively();
    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    QString m_deviceName;
    QString m_errorString;
    // Set while open() is configuring the port: errors then belong to the
    // open, which reports them through its result, not through failed().
    bool m_opening = false;
};

} // namespace mapvale
