#include "io/SerialLink.h"

#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/file.h>
#include <sys/ioctl.h>
#endif

namespace mapvale {

SerialLink::SerialLink(QObject* parent) : SerialPortInterface(parent), m_port(this) {
    connect(&m_port, &QSerialPort::readyRead, this, &SerialLink::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialLink::onErrorOccurred);
    // What QSerialPort has handed to the driver, not only queued.
    connect(&m_port, &QSerialPort::bytesWritten, this, &SerialPortInterface::bytesTaken);
}

SerialLink::~SerialLink() {
    // Closing here, while the members are still whole, keeps the port's own
    // destructor from emitting into a half-destroyed link.
    m_port.blockSignals(true);
    if (m_port.isOpen())
        m_port.close();
}

bool SerialLink::open(const QString& deviceName) {
    close();
    m_deviceName = deviceName;
    m_errorString.clear();
    m_port.setPortName(deviceName);

    m_opening = true;
    bool opened = m_port.open(QIODevice::ReadWrite);
    QString busy;
    if (opened && !takeExclusively()) {
        busy = QStringLiteral("Device is in use by another program");
        opened = false;
    }
    opened = opened && applyLineSettings();
    m_opening = false;

    if (!opened) {
        m_errorString = busy.isEmpty() ? m_port.errorString() : busy;
        if (m_port.isOpen())
            m_port.close();
        m_port.clearError();
        return false;
    }
    // Whatever the device collected before this open is not ours to read.
    m_port.clear(QSerialPort::AllDirections);
    m_port.clearError();
    return true;
}

bool SerialLink::takeExclusively() {
#ifdef Q_OS_UNIX
    // QSerialPort's own guard (TIOCEXCL and a lock file named after the path
    // as given) lets root through, and a symlink and its device get lock
    // files of different names: two consoles would then share one line and
    // split its frames. An flock on the open device holds for every user
    // and every name of the same device node, and ends with the descriptor.
    const int fd = static_cast<int>(m_port.handle());
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
#else
    return true;
#endif
}

bool SerialLink::applyLineSettings() {
    return m_port.setBaudRate(QSerialPort::Baud9600) && m_port.setDataBits(QSerialPort::Data8) &&
           m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop) &&
           m_port.setFlowControl(QSerialPort::NoFlowControl);
}

void SerialLink::close() {
    // QSerialPort reports closing a closed port as an error; closing here
    // is always allowed and quiet.
    if (m_port.isOpen())
        m_port.close();
}

bool SerialLink::isOpen() const {
    return m_port.isOpen();
}

bool SerialLink::write(const QByteArray& bytes) {
    if (!m_port.isOpen()) {
        m_errorString = QStringLiteral("Port not open");
        return false;
    }
    // QSerialPort queues the bytes and sends them from the event loop; a
    // short count means some of them never reached the queue.
    const qint64 written = m_port.write(bytes);
    if (written != bytes.size()) {
        m_errorString = m_port.errorString();
        return false;
    }
    return true;
}

QStringList SerialLink::availablePorts() {
    QStringList locations;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        locations.append(info.systemLocation());
    return locations;
}

qint64 SerialLink::bytesWaiting() const {
    if (!m_port.isOpen())
        return 0;
    int queued = 0;
    if (::ioctl(static_cast<int>(m_port.handle()), FIONREAD, &queued) != 0)
        queued = 0;
    return m_port.bytesAvailable() + queued;
}

void SerialLink::onReadyRead() {
    const QByteArray bytes = m_port.readAll();
    if (!bytes.isEmpty())
        emit bytesReceived(bytes);
}

void SerialLink::onErrorOccurred(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    // Errors while opening are the open's result. Errors on a closed port
    // (a late report from the descriptor just closed) are not a new failure:
    // the first report already closed the port and said so.
    if (m_opening || !m_port.isOpen())
        return;
    const QString reason = m_port.errorString();
    m_errorString = reason;
    m_port.close();
    m_port.clearError();
    emit failed(reason);
}

} // namespace mapvale
