/*
 * Opening, writing and failing only change flags and strings held in this object, and the far
 * end's input and driver confirmations go out as signals.
 */
#include "support/FakeSerialPort.h"

namespace mapvale::test {

bool FakeSerialPort::open(const QString& deviceName) {
    // A refused open leaves the previous device name and the open count unchanged; only successful
    // opens are counted.
    if (!m_openFailure.isEmpty()) {
        m_errorString = m_openFailure;
        m_open = false;
        return false;
    }
    m_deviceName = deviceName;
    m_errorString.clear();
    m_open = true;
    ++m_openCount;
    return true;
}

void FakeSerialPort::close() {
    m_open = false;
}

bool FakeSerialPort::write(const QByteArray& bytes) {
    // The not-open check comes before the write-failure check, so a closed port reports "Port not
    // open" even while a write failure is set.
    if (!m_open) {
        m_errorString = QStringLiteral("Port not open");
        return false;
    }
    if (!m_writeFailure.isEmpty()) {
        m_errorString = m_writeFailure;
        return false;
    }
    writes.append(bytes);
    return true;
}

QByteArray FakeSerialPort::written() const {
    QByteArray all;
    for (const QByteArray& chunk : writes)
        all += chunk;
    return all;
}

void FakeSerialPort::feed(const QByteArray& bytes) {
    m_waiting = 0;
    emit bytesReceived(bytes);
}

void FakeSerialPort::failDevice(const QString& reason) {
    // The port is closed before the signal, so any slot it reaches already sees isOpen() false.
    m_open = false;
    m_errorString = reason;
    emit failed(reason);
}

} // namespace mapvale::test
