#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace mapvale {

// The console's one serial line, as the core sees it: open a device by
// name, write bytes exactly as given, and be told of bytes received and of
// failures. The real implementation (io/SerialLink) runs over QSerialPort at
// 9600 baud, 8N1, raw; tests put an in-memory fake behind the same interface.
class SerialPortInterface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialPortInterface() override = default;

    // Opens the named device ("/dev/ttyS0", "/dev/pts/3", "COM1"); false on
    // failure, with errorString() saying why. Stale input is dropped.
    virtual bool open(const QString& deviceName) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString deviceName() const = 0;
    // Writes every byte or fails: false when the port is closed or the write
    // could not be handed to the device.
    virtual bool write(const QByteArray& bytes) = 0;
    // True when the bytes of a successful write() may still wait in a
    // buffer of the port's own: bytesTaken() then says when the device's
    // driver has taken them. False (the default) when write() hands them to
    // the device itself.
    virtual bool confirmsWrites() const { return false; }
    virtual QString errorString() const = 0;
    // Bytes the device has received that have not been read yet (the
    // driver's input queue); 0 when there are none or it cannot tell.
    virtual qint64 bytesWaiting() const { return 0; }

signals:
    void bytesReceived(const QByteArray& bytes);
    // The device's driver has taken this many more of the bytes written, in
    // the order they were written (only when confirmsWrites()).
    void bytesTaken(qint64 count);
    // The device failed while open (unplugged, read or write error). The port
    // has already been closed when this is emitted.
    void failed(const QString& reason);
};

} // namespace mapvale
