/*
 * Ties the settings store, serial port, clock and receive path together. The constructor routes
 * monitor rows into the monitor model, frames into onFrame and port failures out as portFailed.
 * startUp then loads the settings, looks for the help file and opens the port, reporting problems
 * through the operator front end if one has been set.
 */
#include "core/Console.h"

#include "config/PortName.h"
#include "config/SettingsStore.h"
#include "core/Clock.h"
#include "core/OperatorInterface.h"
#include "core/SerialPortInterface.h"
#include "rx/FrameAssembler.h"
#include "rx/ReceivePath.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace mapvale {

Q_LOGGING_CATEGORY(lcConsole, "mapvale.console")

const QString& Console::portErrorMessage() {
    static const QString text =
        QStringLiteral("Problem Opening Serial Port.  Please Verify That Valid Port Is Selected");
    return text;
}

const QString& Console::helpFileMissingMessage() {
    static const QString text = QStringLiteral("File: Console.hlp not found!");
    return text;
}

const QString& Console::helpFileName() {
    static const QString text = QStringLiteral("CONSOLE.HLP");
    return text;
}

Console::Console(SettingsStore& store, SerialPortInterface& port, Clock& clock,
                 ConsoleOptions options, QObject* parent)
    : QObject(parent), m_store(store), m_port(port), m_clock(clock),
      m_options(std::move(options)), m_receive(std::make_unique<ReceivePath>(port, clock)) {
    connect(m_receive.get(), &ReceivePath::monitorRow, &m_monitor, &MonitorModel::addRow);
    connect(m_receive.get(), &ReceivePath::frameReceived, this, &Console::onFrame);
    connect(&m_port, &SerialPortInterface::failed, this, &Console::onPortFailed);
}

// Defined here rather than in the header because the unique_ptr to ReceivePath needs the complete
// type to delete it.
Console::~Console() = default;

QString Console::helpFilePath() const {
    return QDir(m_options.appDir).filePath(helpFileName());
}

QString Console::portDeviceName() const {
    // A non-empty override wins over the stored ComPort even when that setting is valid.
    if (!m_options.portOverride.isEmpty())
        return m_options.portOverride;
    return resolvePortName(m_settings.ComPort);
}

bool Console::startUp() {
    LoadReport report;
    m_settings = LoadSettings(m_store, QDir::toNativeSeparators(m_options.appDir), &report);

    // isFile is false for a directory of that name, so such a directory counts as missing.
    m_helpFileFound = QFileInfo(helpFilePath()).isFile();
    if (!m_helpFileFound)
        showMessage(helpFileMissingMessage());

    const QString device = portDeviceName();
    // An empty name skips open() entirely and takes the failure path.
    if (device.isEmpty() || !m_port.open(device)) {
        qCWarning(lcConsole).noquote()
            << "cannot open serial port" << (device.isEmpty() ? m_settings.ComPort : device)
            << ":" << m_port.errorString();
        showMessage(portErrorMessage());
        return false;
    }
    qCInfo(lcConsole).noquote() << "serial port open:" << device;
    emit portOpened(device);
    return true;
}

bool Console::Output(const QByteArray& bytes) {
    // Announced before the write and whatever its result.
    emit bytesWritten(bytes);
    return m_port.write(bytes);
}

void Console::setDebugEnabled(bool enabled) {
    m_settings.DebugEnabled = enabled;
    m_store.SaveSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"),
                        enabled ? QStringLiteral("True") : QStringLiteral("False"));
}

void Console::showMessage(const QString& text) {
    // Without a front end the message is dropped.
    if (m_operator)
        m_operator->showMessage(text);
}

void Console::onFrame(const RxFrame& frame) {
    Q_UNUSED(frame);
    // Routing and decoding of reports attach here.
    emit frameRouted();
}

void Console::onPortFailed(const QString& reason) {
    qCWarning(lcConsole).noquote() << "serial port failed:" << reason;
    emit portFailed(reason);
}

} // namespace mapvale
