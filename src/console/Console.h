#pragma once

#include "auth/DeskAccess.h"
#include "board/BoardModel.h"
#include "board/MonitorModel.h"
#include "board/SilenceWatch.h"
#include "board/VehicleTable.h"
#include "config/AppSettings.h"
#include "core/Clock.h"
#include "core/OperatorInterface.h"
#include "events/CommandState.h"
#include "events/ConsoleEvent.h"
#include "events/ReportSinks.h"
#include "rx/FrameAssembler.h"
#include "tx/CommandLogModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mapvale {

class AlarmCenter;
class Clock;
class InterfaceUnit;
class OperatorInterface;
class ReceivePath;
class Router;
class SerialPortInterface;
class SettingsStore;
class SoundInterface;
class TxQueue;
struct FrameRequest;
struct RxFrame;

struct ConsoleOptions {
    // The program's folder: the help file is looked for there and it is
    // written to the store as "Path"/"AppPath".
    QString appDir;
    // A device given on the command line for this run only (never stored).
    QString portOverride;
};

// The console itself, without any windows: the settings, the serial line,
// the receive path, the router and its decoders, the vehicle table, the
// alarms, the monitor and the board, and everything that happens between
// them. Both front ends (windows and JSON lines) are faces over one
// Console; main() builds it with the real serial link and clock, tests with
// fakes.
class Console final : public QObject {
    Q_OBJECT
public:
    // A lost serial port is tried again this often until it is back.
    static constexpr int kReconnectIntervalMs = 2000;
    // An open port that has brought no byte for this long gets a hint for
    // the operator (silenceHint()), so that a loose cable is noticed.
    static constexpr int kSilenceHintMs = 30000;
    enum class PortState { Closed, Open, Lost };

    static const QString& portErrorMessage();
    static const QString& helpFileMissingMessage();
    static const QString& helpFileName();

    Console(SettingsStore& store, SerialPortInterface& port, Clock& clock, ConsoleOptions options,
            QObject* parent = nullptr);
    ~Console() override;

    // Where operator messages, alarms and notices are shown; nothing is
    // shown until one is set. Whether or not one is set, each of them is
    // also published (published()) after the operator was given it.
    void setOperator(OperatorInterface* frontEnd);
    // What plays the alarm sounds; null (the default) is silent.
    void setSound(SoundInterface* sound);
    // Where units' answers to queued commands go; null restores the
    // default, which drops them.
    void setQueueAnswers(QueueAnswerSink* answers);

    // Start-up, in order: load the settings, check for the help file, open
    // the serial port. Returns false when the port could not be opened; the
    // port error has then been shown once, receiving stays armed so a port
    // opened later is read at once, and the device is tried again every
    // kReconnectIntervalMs (portFailed, then portOpened when it opens; the
    // interface unit is configured then).
    bool startUp();

    // The device the console uses: the --port override, else the stored
    // "ComPort" setting resolved to a device name.
    QString portDeviceName() const;
    // Writes bytes to the serial line exactly as given. A write is
    // announced with bytesWritten once the device's driver has taken every
    // byte of it (at once for a port that hands writes straight to the
    // device), and a command's "sent" state waits for the same; a write
    // that failed, or whose port failed before the driver took it, with
    // writeFailed. False when the port is not open or the write failed.
    bool Output(const QByteArray& bytes);

    // Opens the serial port on the current port setting when it is closed;
    // true when it is open afterwards. Tells the operator nothing.
    bool openPort();
    // Closes the port and opens it on the given "ComPort" setting (a port
    // digit or a device name), which from now on also replaces a --port
    // override. False when it did not open; the port then stays closed.
    bool reopenPort(const QString& comPortSetting);
    // The serial ports this computer has, for the port picker; main() sets
    // the lister, so the core needs no serial library. Empty without one.
    void setSystemPortLister(std::function<QStringList()> lister);
    QStringList systemPorts() const;

    // The last step of a successful start-up: sends the interface unit its
    // stored configuration, spaced by timers; returns at once. A failed
    // write ends it with the port error message.
    void configureInterfaceUnit();
    InterfaceUnit& interfaceUnit() { return *m_interfaceUnit; }

    // The help topic of whatever last took the focus ("~" and the topic
    // name); "~ABOUT" after start-up when the help file was found.
    void setHelpKey(const QString& key) { m_helpKey = key; }
    const QString& helpKey() const { return m_helpKey; }

    // Commands to the vehicles, for both front ends. Each checks what the
    // operator typed with the transmit builders and queues the frame; the
    // answer is the refusal exactly as the dialog shows it ("Vehicle ID Must
    // Be A Number", TxQueue::kQueueFullMessage, ...), none when queued. A
    // refused command puts nothing on the queue or the wire. Queued or
    // refused, the command gets an id, and commandChanged tells its life
    // from here on (lastCommandId() is the id of the latest).
    // commandMode is a CommandMode (tx/CommandMode.h), 1 to 6.
    std::optional<QString> sendUnitCommand(int commandMode, const QString& unitText);
    // Up to four lines of at most 16 characters.
    std::optional<QString> sendText4410(const QString& unitText, const QStringList& lines);
    // Up to six lines of at most 40 characters, stamped with the clock's
    // date and time. A queued message becomes LastMsgLines.
    std::optional<QString> sendText5510(const QString& unitText, const QStringList& lines);
    // The six lines of the last 5510 message queued, padded to 40
    // characters; six empty lines until one is sent. Kept for the run only.
    const QStringList& LastMsgLines() const { return m_lastMsgLines; }
    // The debug area's hand-made frame: six boxes of hexadecimal text (see
    // tx/RawFrame.h) written straight to the port, past the queue, at once.
    // The refusal names a box that cannot be read; a failing port write is
    // not reported, as for every other write.
    // Given for a remote console (commandOwner() set), the frame goes
    // through the transmit queue instead, sent once, within that console's
    // share of the queue.
    std::optional<QString> sendRawFrame(const QStringList& boxes);
    // The remote console the commands given now are for (empty: this
    // console's operator). Their queue entries count against its share of
    // the queue (TxQueue::setRemoteShare), and a command refused for that
    // share says so. Set around one remote request by whoever carries it
    // out (CommandOwnerScope).
    void setCommandOwner(const QString& owner) { m_commandOwner = owner; }
    const QString& commandOwner() const { return m_commandOwner; }
    // The operator (login) on whose behalf the commands and acknowledgements
    // given now are, when they come through another face of this console
    // (the web view): recorded with them as the desk's operator would be.
    // Set around one request by whoever carries it out.
    void setActingOperator(const QString& login) { m_actingOperator = login; }
    // A console without a serial line (a remote console) hands its unit
    // commands and text messages to another console's transmit queue
    // instead of its own: the forwarder gets the command as the headless
    // face takes it ({"cmd":"horn","unit":"101"}, text messages with their
    // "lines") and answers with a refusal or nothing. Nothing is then
    // checked, queued or numbered here; the other console's command states
    // come back through reportCommandState(). Unset (the default), commands
    // go to this console's own queue.
    using CommandForwarder = std::function<std::optional<QString>(const QJsonObject& command)>;
    void setCommandForwarder(CommandForwarder forwarder);
    bool forwardsCommands() const { return static_cast<bool>(m_forwarder); }
    // A command state from the console that carries out this console's
    // commands: goes to the Commands log and out through commandChanged, as
    // the console's own queue's states do.
    void reportCommandState(const CommandState& change);
    // "Clear Vehicle Status Window": empties the board (its row cache stays).
    void clearBoard();
    TxQueue& queue() { return *m_queue; }
    // The id of the latest command given (queued or refused); 0 before any.
    quint64 lastCommandId() const { return m_lastCommandId; }
    // This run's commands, newest first.
    CommandLogModel& commandLog() { return m_commandLog; }

    // Who works at this desk and what they may do: commands, texts and
    // acknowledgements given here are refused (with the reason, as any
    // other refusal) when it says so. A remote console's requests
    // (commandOwner() set) are not judged by it.
    DeskAccess& access() { return m_access; }
    const DeskAccess& access() const { return m_access; }

    // The debug area's check box: stored at once as "True"/"False".
    void setDebugEnabled(bool enabled);
    // Whether a plain status report beeps ("Options"/"StatusBeep", on
    // unless stored "False"); stored at once. Alarms always sound.
    void setStatusBeep(bool on);
    bool statusBeep() const;

    // Shows a message box through the front end.
    void showMessage(const QString& text);

    AppSettings& settings() { return m_settings; }
    const AppSettings& settings() const { return m_settings; }
    SettingsStore& store() { return m_store; }
    SerialPortInterface& port() { return m_port; }
    Clock& clock() { return m_clock; }
    MonitorModel& monitor() { return m_monitor; }
    BoardModel& board() { return m_board; }
    VehicleTable& vehicles() { return m_vehicles; }
    AlarmCenter& alarms() { return *m_alarms; }
    SilenceWatch& silence() { return *m_silence; }
    // The receive side of the line: what its frame assembler dropped.
    ReceivePath& receivePath() { return *m_receive; }
    const ConsoleOptions& options() const { return m_options; }

    QString helpFilePath() const;
    bool helpFileFound() const { return m_helpFileFound; }

    PortState portState() const { return m_portState; }
    // When the port was last lost (local time); invalid until then.
    QDateTime portLostAt() const { return m_portLostAt; }
    // "No data received on <port> since HH:MM:SS" while the open port has
    // been silent for kSilenceHintMs; empty otherwise.
    const QString& silenceHint() const { return m_silenceHint; }

signals:
    // Bytes that were written to the serial line.
    void bytesWritten(const QByteArray& bytes);
    // Bytes that could not be written (port closed or lost, write error).
    void writeFailed(const QByteArray& bytes, const QString& reason);
    void portOpened(const QString& device);
    // startUp() has read the stored settings and options; whether the port
    // then opens or not, the faces show them as stored.
    void settingsLoaded();
    // The open port failed (unplugged, read or write error); the console
    // is now trying to open it again.
    void portFailed(const QString& device, const QString& reason);
    void frameRouted();
    // A command to a vehicle was queued, refused, sent, answered or ran out
    // of tries (see CommandState). Emitted on every change, in order.
    void commandChanged(const mapvale::CommandState& change);
    // A frame has arrived and is about to be routed (decoded).
    void frameArrived(const mapvale::RxFrame& frame);
    // silenceHint() appeared or cleared (empty).
    void silenceHintChanged(const QString& hint);
    // Every event of the console, typed, in order (events/ConsoleEvent.h):
    // the one stream the faces, the store, the map and the broker link take.
    // An alarm is published after the operator was given it, so it is shown
    // before anything else hears of it.
    void published(const mapvale::ConsoleEvent& event);

private:
    void onFrame(const RxFrame& frame);
    void onPortFailed(const QString& reason);
    bool openDevice(const QString& device);
    void tryReconnect();
    void startReopening(const QString& device);
    std::optional<QString> deskRefusal(Action action) const;
    // Why the queue took no command: the owner's share, or the queue full.
    QString queueRefusal() const;
    // Queues a built request as a command of kind; the refusal when it was
    // refused (by the builder or a full queue).
    std::optional<QString> queueRequest(const FrameRequest& request, const QString& kind,
                                        const QString& unitText);
    void watchSilence(const QString& device);
    void onBytesReceived();
    void onSilenceTimer();
    void setSilenceHint(const QString& hint);
    void publishEvents();
    void onQueueState(const CommandState& change);
    void onBytesTaken(qint64 count);
    void failUnconfirmedWrites(const QString& reason);
    void publish(ConsoleEvent event);
    void publishRow(const QString& unit, const QStringList& columns);

    SettingsStore& m_store;
    SerialPortInterface& m_port;
    Clock& m_clock;
    ConsoleOptions m_options;
    OperatorInterface* m_operator = nullptr;

    // The router holds one sink for queue answers for the whole run; this
    // one passes them on to whichever sink is set.
    class QueueAnswerRelay final : public QueueAnswerSink {
    public:
        void QueueRemoveUnit(const QString& unit, int messageType) override {
            target->QueueRemoveUnit(unit, messageType);
        }
        QueueAnswerSink* target = nullptr;
    };

    // The alarms and notices reach the operator through this, which then
    // publishes them.
    class OperatorRelay final : public OperatorInterface {
    public:
        explicit OperatorRelay(Console& console) : m_console(console) {}
        void showMessage(const QString& text) override;
        void showNotice(const QString& caption, const QString& text) override;
        void raiseEmergency(const QString& unit, const QString& caption,
                            const QString& text) override;
        void raiseAntennaAlarm(const QString& unit, const QString& caption,
                               const QString& text) override;
        void raiseRuleAlarm(const QString& unit, const QString& text, bool escalation) override;

    private:
        Console& m_console;
    };
    OperatorRelay m_relay{*this};

    // Writes the port has queued and its driver has not yet taken, oldest
    // first, with the command states that wait for them.
    struct UnconfirmedWrite {
        QByteArray bytes;
        qint64 left = 0;
        std::vector<CommandState> held;
    };
    std::deque<UnconfirmedWrite> m_unconfirmed;
    bool m_lastWriteUnconfirmed = false;

    DeskAccess m_access;
    AppSettings m_settings;
    MonitorModel m_monitor;
    BoardModel m_board;
    VehicleTable m_vehicles;
    NoQueueAnswers m_noQueueAnswers;
    QueueAnswerRelay m_queueAnswers;
    std::unique_ptr<AlarmCenter> m_alarms;
    std::unique_ptr<SilenceWatch> m_silence;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<ReceivePath> m_receive;
    bool m_helpFileFound = false;
    QString m_helpKey;
    std::function<QStringList()> m_portLister;
    CommandForwarder m_forwarder;
    QString m_commandOwner;
    QString m_actingOperator;
    std::unique_ptr<InterfaceUnit> m_interfaceUnit;
    std::unique_ptr<TxQueue> m_queue;
    QStringList m_lastMsgLines;
    CommandLogModel m_commandLog;
    quint64 m_lastCommandId = 0;
    std::unique_ptr<Timer> m_reconnectTimer;
    PortState m_portState = PortState::Closed;
    QString m_lostDevice;
    QDateTime m_portLostAt;
    // Start-up failed at the port: its last step waits for the port.
    bool m_configureWhenOpened = false;
    std::unique_ptr<Timer> m_silenceTimer;
    QString m_silenceDevice;
    qint64 m_lastDataMs = 0;
    QString m_silenceHint;
};

} // namespace mapvale
