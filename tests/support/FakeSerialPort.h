#pragma once

#include "core/SerialPortInterface.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace mapvale::test {

// An in-memory serial line for tests. It records every write exactly as
// given, can be told to refuse the next opens or every write, and plays the
// far end: feed() delivers bytes as if the device had received them, and
// failDevice() behaves like an unplugged adapter (closes, then reports).
class FakeSerialPort final : public SerialPortInterface {
    Q_OBJECT
public:
    using SerialPortInterface::SerialPortInterface;

    bool open(const QString& deviceName) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    QString deviceName() const override { return m_deviceName; }
    bool write(const QByteArray& bytes) override;
    QString errorString() const override { return m_errorString; }
    qint64 bytesWaiting() const override { return m_waiting; }
    bool confirmsWrites() const override { return m_confirms; }

    // While set, writes wait in the port's own buffer until take() says the
    // driver has taken them, as a real port's do.
    void setConfirmsWrites(bool confirms) { m_confirms = confirms; }
    // The driver takes this many more of the written bytes.
    void take(qint64 count) { emit bytesTaken(count); }

    // Every successful write, in order, one entry per call.
    QList<QByteArray> writes;
    // All successful writes joined: what the far end has seen on the line.
    QByteArray written() const;
    int openCount() const { return m_openCount; }

    // While set, open() fails with this reason (an empty reason opens).
    void setOpenFailure(const QString& reason) { m_openFailure = reason; }
    // While set, write() fails and records nothing.
    void setWriteFailure(const QString& reason) { m_writeFailure = reason; }

    // Emits bytesReceived(bytes), whether or not the port is open: a test
    // decides what it wants to model. Nothing is waiting any more after it.
    void feed(const QByteArray& bytes);
    // Bytes that have come in and wait to be read (a held-up event loop).
    void setBytesWaiting(qint64 count) { m_waiting = count; }
    // Closes the port and emits failed(reason).
    void failDevice(const QString& reason);

private:
    bool m_open = false;
    int m_openCount = 0;
    QString m_deviceName;
    QString m_errorString;
    QString m_openFailure;
    QString m_writeFailure;
    qint64 m_waiting = 0;
    bool m_confirms = false;
};

} // namespace mapvale::test
