#pragma once

#include "board/BoardModel.h"
#include "board/MonitorModel.h"
#include "config/AppSettings.h"

#include <QObject>
#include <QString>

#include <memory>

namespace mapvale {

class Clock;
class OperatorInterface;
class ReceivePath;
class SerialPortInterface;
class SettingsStore;
struct RxFrame;

struct ConsoleOptions {
    // The program's folder: the help file is looked for there and it is
    // written to the store as "Path"/"AppPath".
    QString appDir;
    // A device given on the command line for this run only (never stored).
    QString portOverride;
};

// The console itself, without any windows: the settings, the serial line,
// the receive path, the monitor and the board, and everything that happens
// between them. Both front ends (windows and JSON lines) are faces over one
// Console; main() builds it with the real serial link and clock, tests with
// fakes.
class Console final : public QObject {
    Q_OBJECT
public:
    static const QString& portErrorMessage();
    static const QString& helpFileMissingMessage();
    static const QString& helpFileName();

    Console(SettingsStore& store, SerialPortInterface& port, Clock& clock, ConsoleOptions options,
            QObject* parent = nullptr);
    ~Console() override;

    // Where operator messages go; nothing is shown until one is set.
    void setOperator(OperatorInterface* frontEnd) { m_operator = frontEnd; }

    // Start-up, in order: load the settings, check for the help file, open
    // the serial port. Returns false when the port could not be opened; the
    // port error has then been shown once, and receiving stays armed so a
    // port opened later is read at once.
    bool startUp();

    // The device the console uses: the --port override, else the stored
    // "ComPort" setting resolved to a device name.
    QString portDeviceName() const;
    // Writes bytes to the serial line exactly as given; every write is
    // announced with bytesWritten. False when the port is not open or the
    // write failed.
    bool Output(const QByteArray& bytes);

    // The debug area's check box: stored at once as "True"/"False".
    void setDebugEnabled(bool enabled);

    // Shows a message box through the front end.
    void showMessage(const QString& text);

    AppSettings& settings() { return m_settings; }
    const AppSettings& settings() const { return m_settings; }
    SettingsStore& store() { return m_store; }
    SerialPortInterface& port() { return m_port; }
    Clock& clock() { return m_clock; }
    MonitorModel& monitor() { return m_monitor; }
    BoardModel& board() { return m_board; }
    const ConsoleOptions& options() const { return m_options; }

    QString helpFilePath() const;
    bool helpFileFound() const { return m_helpFileFound; }

signals:
    void bytesWritten(const QByteArray& bytes);
    void portOpened(const QString& device);
    void portFailed(const QString& reason);
    void frameRouted();

private:
    void onFrame(const RxFrame& frame);
    void onPortFailed(const QString& reason);

    SettingsStore& m_store;
    SerialPortInterface& m_port;
    Clock& m_clock;
    ConsoleOptions m_options;
    OperatorInterface* m_operator = nullptr;

    AppSettings m_settings;
    MonitorModel m_monitor;
    BoardModel m_board;
    std::unique_ptr<ReceivePath> m_receive;
    bool m_helpFileFound = false;
};

} // namespace mapvale
