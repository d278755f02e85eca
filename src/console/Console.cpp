/*
 * Ties the settings store, serial port, receive path, router, alarm center, vehicle board and
 * transmit queue into one console. Received frames go from ReceivePath to onFrame and on to the
 * Router. Outgoing commands first pass the desk access check; they are then either handed to a
 * forwarder or built into frames and queued in TxQueue, which writes through Output. On ports that
 * confirm writes, Output holds each write, and any "sent" state attached to it, until onBytesTaken
 * reports the driver took the bytes; a port failure fails them instead. publishEvents turns each
 * happening into a ConsoleEvent, and publish stamps it with a time and an operator before emitting
 * it. startUp loads settings and opens the port; a lost or unopenable port is retried on a
 * repeating timer, and a one-shot timer watches an open line for silence.
 */
#include "console/Console.h"

#include "config/PortName.h"
#include "config/SettingsStore.h"
#include "console/InterfaceUnit.h"
#include "core/Clock.h"
#include "core/OperatorInterface.h"
#include "core/SerialPortInterface.h"
#include "rx/AlarmCenter.h"
#include "rx/FrameAssembler.h"
#include "rx/ReceivePath.h"
#include "rx/Router.h"
#include "tx/CommandKinds.h"
#include "tx/CommandRequests.h"
#include "tx/Frames.h"
#include "tx/RawFrame.h"
#include "tx/TxQueue.h"

#include <QDir>

#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <algorithm>

namespace mapvale {

// Category for the console's warnings and info lines about opening, losing and writing to the
// serial port.
Q_LOGGING_CATEGORY(lcConsole, "mapvale.console")

const QString& Console::portErrorMessage() {
    // Function-local static, built on the first call and returned by reference, so every caller
    // shares one string.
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
    : QObject(parent), m_store(store), m_port(port), m_clock(clock), m_options(std::move(options)),
      m_alarms(std::make_unique<AlarmCenter>(clock)),
      m_router(std::make_unique<Router>(m_settings, clock, m_vehicles, *m_alarms, m_queueAnswers,
                                        m_board)),
      m_receive(std::make_unique<ReceivePath>(port, clock)) {
    // Until setQueueAnswers runs near the end of this constructor, answers routed through
    // m_queueAnswers go to the fallback m_noQueueAnswers.
    m_queueAnswers.target = &m_noQueueAnswers;
    // The board keeps when each vehicle was heard and shows roster names.
    m_board.setTimeSource([this] { return m_clock.currentDateTime(); });
    // Units missing from the vehicle table get an empty name rather than a failure.
    m_board.setNameSource([this](const QString& unit) {
        const VehicleTable::Vehicle* row = m_vehicles.vehicle(unit);
        return row ? row->name : QString();
    });
    // Built after the board's time and name sources are set; its vehicleSilent signal becomes a
    // Silent event in publishEvents.
    m_silence = std::make_unique<SilenceWatch>(clock, m_board);
    // An open emergency makes its vehicle's row stand out until acknowledged.
    connect(m_alarms.get(), &AlarmCenter::emergencyRaised, &m_board,
            [this](const QString& unit) { m_board.setEmergencyOpen(unit, true); });
    connect(m_alarms.get(), &AlarmCenter::emergencyAcknowledged, &m_board,
            [this](const QString& unit) { m_board.setEmergencyOpen(unit, false); });
    // So does an open rule alarm, with a mark of its own.
    connect(m_alarms.get(), &AlarmCenter::ruleAlarmRaised, &m_board,
            [this](const ListedRuleAlarm& alarm) { m_board.noteRuleAlarm(alarm.unit, true); });
    connect(m_alarms.get(), &AlarmCenter::ruleAlarmAcknowledged, &m_board,
            [this](const ListedRuleAlarm& alarm) { m_board.noteRuleAlarm(alarm.unit, false); });
    // The alarm list shows each vehicle's last known location from the board.
    m_alarms->alarmList().setLocationLookup([this](const QString& unit) {
        // Takes the Location column of the unit's board row; value() gives an empty string when
        // the unit has no row or the list is short.
        return m_board.columnsOf(unit).value(BoardModel::Location);
    });
    m_alarms->alarmList().setNameLookup([this](const QString& unit) {
        const VehicleTable::Vehicle* row = m_vehicles.vehicle(unit);
        return row ? row->name : QString();
    });
    // Each time a board row is put, the alarm list refreshes that unit's location, so open alarms
    // show where the vehicle was last reported.
    connect(&m_board, &BoardModel::rowPut, m_alarms.get(),
            [this](const QString& unit) { m_alarms->alarmList().locationChanged(unit); });
    connect(m_receive.get(), &ReceivePath::monitorRow, &m_monitor, &MonitorModel::addRow);
    connect(m_receive.get(), &ReceivePath::frameReceived, this, &Console::onFrame);
    connect(&m_port, &SerialPortInterface::failed, this, &Console::onPortFailed);
    // tryReconnect stops this timer once the port is open. While the port stays down it keeps
    // firing, as onPortFailed describes.
    m_reconnectTimer = clock.createTimer();
    m_reconnectTimer->setCallback([this] { tryReconnect(); });
    m_silenceTimer = clock.createTimer();
    // Single-shot, because onSilenceTimer re-arms it itself with only the part of the gap still
    // left.
    m_silenceTimer->setSingleShot(true);
    m_silenceTimer->setCallback([this] { onSilenceTimer(); });
    connect(&m_port, &SerialPortInterface::bytesReceived, this, &Console::onBytesReceived);
    // The interface unit writes through Output, so its bytes are tracked like any other write. Its
    // second callback shows the port error message.
    m_interfaceUnit = std::make_unique<InterfaceUnit>(
        clock, [this](const QByteArray& bytes) { return Output(bytes); },
        [this] { showMessage(portErrorMessage()); });
    // Every queued frame goes out through Output, so each write is
    // announced like any other; units that do not answer are reported
    // through the alarm center's notices.
    m_queue = std::make_unique<TxQueue>(
        clock, [this](const QByteArray& frame) { return Output(frame); }, *m_alarms,
        [this](const QString& unit) { return m_vehicles.GetVehicleName(unit); },
        [this] { return static_cast<int>(m_settings.Retry); });
    // The queue's retry lambda reads m_settings.Retry when called, so values loaded later by
    // startUp reach it. Queue state changes pass through onQueueState, which may hold a "sent"
    // state back.
    m_queue->setStateObserver([this](const CommandState& change) { onQueueState(change); });
    connect(&m_port, &SerialPortInterface::bytesTaken, this, &Console::onBytesTaken);
    // The command log applies every state emitted by commandChanged, whether it comes from the
    // queue, a confirmed write or reportCommandState.
    connect(this, &Console::commandChanged, &m_commandLog, &CommandLogModel::apply);
    setQueueAnswers(m_queue.get());
    m_alarms->setOperator(&m_relay);
    // Acknowledgements are refused whenever desk access refuses Action::Acknowledge; the alarm
    // center is told when the gate changes.
    m_alarms->setDeskGate([this] { return m_access.refusal(Action::Acknowledge); });
    connect(&m_access, &DeskAccess::changed, m_alarms.get(), &AlarmCenter::noteDeskGateChanged);
    // Runs after m_silence and m_alarms exist, because it connects to their signals.
    publishEvents();
    // Prefilled with k5510LineCount empty strings, so the message dialog always has a full set of
    // lines before any text is sent.
    for (int i = 0; i < k5510LineCount; ++i)
        m_lastMsgLines.append(QString());
}

Console::~Console() = default;

// Not owned and may be null; the relay then only publishes events.
void Console::setOperator(OperatorInterface* frontEnd) {
    m_operator = frontEnd;
}

// The front end is optional, but the event is always published, so listeners see messages even
// with no front end attached.
void Console::OperatorRelay::showMessage(const QString& text) {
    if (m_console.m_operator)
        m_console.m_operator->showMessage(text);
    ConsoleEvent event;
    event.kind = ConsoleEvent::Kind::Message;
    event.text = text;
    m_console.publish(std::move(event));
}

void Console::OperatorRelay::showNotice(const QString& caption, const QString& text) {
    if (m_console.m_operator)
        m_console.m_operator->showNotice(caption, text);
    ConsoleEvent event;
    event.kind = ConsoleEvent::Kind::Notice;
    event.caption = caption;
    event.text = text;
    m_console.publish(std::move(event));
}

namespace {

// Shared by the emergency, antenna and rule alarm events, which differ only in alarmKind and their
// extra fields.
ConsoleEvent alarmEvent(const QString& kind, const QString& unit, const QString& caption,
                        const QString& text) {
    ConsoleEvent event;
    event.kind = ConsoleEvent::Kind::Alarm;
    event.alarmKind = kind;
    event.unit = unit;
    event.caption = caption;
    event.text = text;
    return event;
}

} // namespace

void Console::OperatorRelay::raiseEmergency(const QString& unit, const QString& caption,
                                            const QString& text) {
    if (m_console.m_operator)
        m_console.m_operator->raiseEmergency(unit, caption, text);
    ConsoleEvent event = alarmEvent(QStringLiteral("emergency"), unit, caption, text);
    // Takes the raise time from the alarm center, so the event matches the time kept in the alarm
    // list.
    event.raised = m_console.m_alarms->emergencyRaisedAt(unit);
    m_console.publish(std::move(event));
}

void Console::OperatorRelay::raiseAntennaAlarm(const QString& unit, const QString& caption,
                                               const QString& text) {
    if (m_console.m_operator)
        m_console.m_operator->raiseAntennaAlarm(unit, caption, text);
    m_console.publish(alarmEvent(QStringLiteral("antenna"), unit, caption, text));
}

// Calls the front end only. Publishing here as well would duplicate the event built from
// ruleAlarmRaised.
void Console::OperatorRelay::raiseRuleAlarm(const QString& unit, const QString& text,
                                            bool escalation) {
    // Published by publishEvents() from the alarm center's own signal,
    // which carries the alarm's id and rule.
    if (m_console.m_operator)
        m_console.m_operator->raiseRuleAlarm(unit, text, escalation);
}

// Fills in a missing time. It then names an operator only for acknowledgements and for Queued or
// Refused commands. givenHere means an acknowledgement with no "by", or a command with no remote
// owner and no forwarder. An acting operator takes precedence over the desk login, and an
// operatorLogin already set is never overwritten. For example, with no acting operator, a local
// Queued command gets m_access.login(), while the same command queued for a remote owner gets no
// login.
void Console::publish(ConsoleEvent event) {
    if (!event.at.isValid())
        event.at = m_clock.currentDateTime();
    // Who gave an acknowledgement or a command at this desk.
    const bool givenHere =
        (event.kind == ConsoleEvent::Kind::Ack && event.by.isEmpty()) ||
        (event.kind == ConsoleEvent::Kind::Command && m_commandOwner.isEmpty() && !m_forwarder &&
         (event.command.state == CommandState::State::Queued ||
          event.command.state == CommandState::State::Refused));
    const bool givenForOperator =
        !m_actingOperator.isEmpty() && (event.kind == ConsoleEvent::Kind::Ack ||
                                        (event.kind == ConsoleEvent::Kind::Command &&
                                         (event.command.state == CommandState::State::Queued ||
                                          event.command.state == CommandState::State::Refused)));
    if (givenForOperator && event.operatorLogin.isEmpty())
        event.operatorLogin = m_actingOperator;
    else if (givenHere && event.operatorLogin.isEmpty())
        event.operatorLogin = m_access.login();
    emit published(event);
}

void Console::publishRow(const QString& unit, const QStringList& columns) {
    ConsoleEvent event;
    event.kind = ConsoleEvent::Kind::Board;
    event.unit = unit;
    event.columns = columns;
    const VehicleTable::Vehicle* vehicle = m_vehicles.vehicle(unit);
    event.name = vehicle ? vehicle->name : QString();
    event.heard = m_board.lastHeard(unit);
    event.emergencyOpen = m_board.isEmergencyOpen(unit);
    event.restored = m_board.isNotHeardSinceStart(unit);
    // A row put back from the last run carries a report of its last place
    // alone, when one was kept.
    event.report = m_board.lastReport(unit);
    // lastReport does not set a name, so the report is given the same roster name as the row.
    if (event.report)
        event.report->name = event.name;
    publish(std::move(event));
}

// Each of the console's happenings becomes one typed event.
void Console::publishEvents() {
    using Kind = ConsoleEvent::Kind;
    // Builds an event with only its kind set; the other fields keep their defaults until the
    // handler fills them.
    const auto simple = [](Kind kind) {
        ConsoleEvent event;
        event.kind = kind;
        return event;
    };
    // Each monitor row becomes one Monitor event carrying the row text.
    connect(&m_monitor, &MonitorModel::rowAdded, this, [this, simple](const QString& row) {
        ConsoleEvent event = simple(Kind::Monitor);
        event.text = row;
        publish(std::move(event));
    });
    connect(&m_board, &BoardModel::rowPut, this, &Console::publishRow);
    // A board model reset, as done by clearBoard, is published as a single BoardCleared event
    // instead of one per row.
    connect(&m_board, &QAbstractItemModel::modelReset, this,
            [this, simple] { publish(simple(Kind::BoardCleared)); });
    connect(m_silence.get(), &SilenceWatch::vehicleSilent, this,
            [this, simple](const QString& unit, const QDateTime& heard) {
                ConsoleEvent event = simple(Kind::Silent);
                event.unit = unit;
                event.heard = heard;
                publish(std::move(event));
            });
    // bytesWritten comes from Output or onBytesTaken only once bytes are on the line or confirmed,
    // so Tx events never show writes that failed.
    connect(this, &Console::bytesWritten, this, [this, simple](const QByteArray& bytes) {
        ConsoleEvent event = simple(Kind::Tx);
        event.bytes = bytes;
        publish(std::move(event));
    });
    connect(this, &Console::writeFailed, this,
            [this, simple](const QByteArray& bytes, const QString& reason) {
                ConsoleEvent event = simple(Kind::WriteFailed);
                event.bytes = bytes;
                event.text = reason;
                publish(std::move(event));
            });
    connect(this, &Console::portOpened, this, [this, simple](const QString& device) {
        ConsoleEvent event = simple(Kind::Port);
        event.state = QStringLiteral("open");
        event.port = device;
        publish(std::move(event));
    });
    connect(this, &Console::portFailed, this,
            [this, simple](const QString& device, const QString& reason) {
                ConsoleEvent event = simple(Kind::Port);
                event.state = QStringLiteral("lost");
                event.port = device;
                event.text = reason;
                publish(std::move(event));
            });
    // An open line that has gone quiet (a loose cable, a dead interface
    // unit), and the data that ends the quiet; a lost port says so itself.
    connect(this, &Console::silenceHintChanged, this, [this, simple](const QString& hint) {
        // A cleared hint becomes "receiving" only while the port is Open. When the port is lost or
        // closed, the hint is cleared after the state has changed, so no "receiving" event
        // follows.
        if (!hint.isEmpty()) {
            ConsoleEvent event = simple(Kind::Line);
            event.state = QStringLiteral("quiet");
            event.text = hint;
            publish(std::move(event));
        } else if (m_portState == PortState::Open) {
            ConsoleEvent event = simple(Kind::Line);
            event.state = QStringLiteral("receiving");
            publish(std::move(event));
        }
    });
    connect(this, &Console::commandChanged, this, [this, simple](const CommandState& change) {
        ConsoleEvent event = simple(Kind::Command);
        event.unit = change.unit;
        event.command = change;
        publish(std::move(event));
    });
    // Rule alarms are published here rather than by the relay, because this signal carries the id
    // and rule. sounds picks "alarm" over "notice".
    connect(m_alarms.get(), &AlarmCenter::ruleAlarmRaised, this,
            [this](const ListedRuleAlarm& alarm) {
                ConsoleEvent event =
                    alarmEvent(QStringLiteral("rule"), alarm.unit, alarm.rule, alarm.text);
                event.alarmId = alarm.id;
                event.rule = alarm.rule;
                event.severity = alarm.sounds ? QStringLiteral("alarm") : QStringLiteral("notice");
                event.raised = alarm.raised;
                event.escalation = alarm.escalation;
                publish(std::move(event));
            });
    connect(m_alarms.get(), &AlarmCenter::ruleAlarmAcknowledged, this,
            [this, simple](const ListedRuleAlarm& alarm, const QString& by) {
                ConsoleEvent event = simple(Kind::Ack);
                event.unit = alarm.unit;
                event.alarmKind = QStringLiteral("rule");
                event.alarmId = alarm.id;
                event.rule = alarm.rule;
                event.by = by;
                event.raised = alarm.raised;
                publish(std::move(event));
            });
    // Emergency acknowledgements carry no alarmKind or id; the unit and raise time identify them.
    connect(m_alarms.get(), &AlarmCenter::emergencyAcknowledged, this,
            [this, simple](const QString& unit, const QString& by, const QDateTime& raised) {
                ConsoleEvent event = simple(Kind::Ack);
                event.unit = unit;
                event.by = by;
                event.raised = raised;
                publish(std::move(event));
            });
}

void Console::setSound(SoundInterface* sound) {
    m_alarms->setSound(sound);
}

void Console::setQueueAnswers(QueueAnswerSink* answers) {
    // Passing null returns answers to the fallback sink instead of leaving a dangling target.
    m_queueAnswers.target = answers ? answers : &m_noQueueAnswers;
}

QString Console::helpFilePath() const {
    return QDir(m_options.appDir).filePath(helpFileName());
}

// A port override from the options wins; otherwise the name is resolved from the ComPort setting.
QString Console::portDeviceName() const {
    if (!m_options.portOverride.isEmpty())
        return m_options.portOverride;
    return resolvePortName(m_settings.ComPort);
}

bool Console::startUp() {
    // Settings load first, because portDeviceName, the retry count and the interface unit's
    // configuration all read m_settings. StatusBeep defaults to true when the store has no value.
    LoadReport report;
    m_settings = LoadSettings(m_store, QDir::toNativeSeparators(m_options.appDir), &report);
    m_alarms->setStatusBeep(readSettingFlag(m_store, QStringLiteral("Options"),
                                            QStringLiteral("StatusBeep"), true, &report));
    emit settingsLoaded();

    // The help key is set only when the help file exists as a regular file.
    m_helpFileFound = QFileInfo(helpFilePath()).isFile();
    if (m_helpFileFound)
        m_helpKey = QStringLiteral("~ABOUT");
    else
        showMessage(helpFileMissingMessage());

    // A false return still leaves reopening running, so the port can come up later without another
    // call.
    const QString device = portDeviceName();
    if (!openDevice(device)) {
        showMessage(portErrorMessage());
        startReopening(device);
        return false;
    }
    return true;
}

void Console::startReopening(const QString& device) {
    // A device that is missing or busy at start-up (a USB adapter plugged
    // in late, another program still holding it) is tried again like a
    // lost one; the port error above was the only message. When it opens,
    // the start-up finishes with the interface unit's configuration.
    if (device.isEmpty())
        return;
    // m_configureWhenOpened makes tryReconnect configure the interface unit once the deferred open
    // succeeds.
    m_lostDevice = device;
    m_portLostAt = m_clock.currentDateTime();
    m_portState = PortState::Lost;
    m_configureWhenOpened = true;
    emit portFailed(device, m_port.errorString());
    m_reconnectTimer->start(kReconnectIntervalMs);
}

// The flag is cleared first, so a failed write or one that needs no confirmation leaves no stale
// flag for onQueueState. On ports that confirm writes, non-empty bytes wait in m_unconfirmed with
// their full size left, and bytesWritten is deferred to onBytesTaken. Empty bytes are announced at
// once.
bool Console::Output(const QByteArray& bytes) {
    m_lastWriteUnconfirmed = false;
    // Only what reached the line is announced as written.
    if (!m_port.write(bytes)) {
        // The port may give no error text, so a fixed reason keeps the writeFailed event
        // meaningful.
        QString reason = m_port.errorString();
        if (reason.isEmpty())
            reason = QStringLiteral("write failed");
        qCWarning(lcConsole).noquote() << "write to the serial port failed:" << reason;
        emit writeFailed(bytes, reason);
        return false;
    }
    if (m_port.confirmsWrites() && !bytes.isEmpty()) {
        m_unconfirmed.push_back({bytes, bytes.size(), {}});
        m_lastWriteUnconfirmed = true;
        return true;
    }
    emit bytesWritten(bytes);
    return true;
}

// Only a plain "sent" state, with empty text, that follows a write still awaiting confirmation is
// held. Clearing the flag attaches at most one state to each write; all other states go straight
// out.
void Console::onQueueState(const CommandState& change) {
    // The queue says "sent" right after its write: the state waits until
    // the driver has taken the frame.
    if (change.state == CommandState::State::Sent && change.text.isEmpty() &&
        m_lastWriteUnconfirmed && !m_unconfirmed.empty()) {
        m_unconfirmed.back().held.push_back(change);
        m_lastWriteUnconfirmed = false;
        return;
    }
    emit commandChanged(change);
}

// Confirmed byte counts are applied to pending writes oldest first. For example, with pending
// writes of 5 and 3 bytes and a count of 6, the first finishes and emits bytesWritten and its held
// states, and the second is left with 2. Counts beyond all pending writes are dropped.
void Console::onBytesTaken(qint64 count) {
    while (count > 0 && !m_unconfirmed.empty()) {
        UnconfirmedWrite& oldest = m_unconfirmed.front();
        const qint64 taken = std::min(count, oldest.left);
        oldest.left -= taken;
        count -= taken;
        if (oldest.left > 0)
            break;
        // Moved out before pop_front destroys it; signals are emitted after the pop, so handlers
        // see the deque already updated.
        const UnconfirmedWrite done = std::move(oldest);
        m_unconfirmed.pop_front();
        emit bytesWritten(done.bytes);
        for (const CommandState& change : done.held)
            emit commandChanged(change);
    }
}

// The swap empties m_unconfirmed before any signal fires. A write that a handler starts lands in
// the fresh deque and is not failed with these.
void Console::failUnconfirmedWrites(const QString& reason) {
    std::deque<UnconfirmedWrite> lost;
    lost.swap(m_unconfirmed);
    m_lastWriteUnconfirmed = false;
    for (UnconfirmedWrite& write : lost) {
        emit writeFailed(write.bytes, reason);
        for (CommandState change : write.held) {
            // Held "sent" states go out with this text, which tells the command log the frame
            // never reached the line.
            change.text = QStringLiteral("Not written: the serial port failed");
            emit commandChanged(change);
        }
    }
}

// A no-op that succeeds when the port is already open; otherwise it opens the currently configured
// device.
bool Console::openPort() {
    if (m_port.isOpen())
        return true;
    return openDevice(portDeviceName());
}

bool Console::openDevice(const QString& device) {
    // An empty device skips the open attempt, and the log then names the raw ComPort setting
    // instead.
    if (device.isEmpty() || !m_port.open(device)) {
        qCWarning(lcConsole).noquote()
            << "cannot open serial port" << (device.isEmpty() ? m_settings.ComPort : device) << ":"
            << m_port.errorString();
        return false;
    }
    qCInfo(lcConsole).noquote() << "serial port open:" << device;
    // A successful open ends any reconnect loop and starts the silence watch from this moment.
    m_reconnectTimer->stop();
    m_portState = PortState::Open;
    watchSilence(device);
    emit portOpened(device);
    return true;
}

bool Console::reopenPort(const QString& comPortSetting) {
    // Clearing m_configureWhenOpened stops a pending start-up reconnect from configuring the
    // interface unit after this manual reopen.
    m_reconnectTimer->stop();
    m_configureWhenOpened = false;
    m_port.close();
    failUnconfirmedWrites(QStringLiteral("port closed"));
    // The state is set to Closed before the hint is cleared, so no "receiving" event is published
    // for a closed port.
    m_portState = PortState::Closed;
    m_silenceTimer->stop();
    setSilenceHint(QString());
    m_options.portOverride.clear();
    // The override was cleared, so later calls to portDeviceName also follow the ComPort setting.
    // A failed open here starts no reconnect timer.
    return openDevice(resolvePortName(comPortSetting));
}

void Console::setSystemPortLister(std::function<QStringList()> lister) {
    m_portLister = std::move(lister);
}

// Gives an empty list when no lister was installed.
QStringList Console::systemPorts() const {
    return m_portLister ? m_portLister() : QStringList();
}

void Console::configureInterfaceUnit() {
    m_interfaceUnit->ConfigureInterfaceUnit(m_settings);
}

// Both outcomes set m_lastCommandId, so a refused request also has a command entry. When a valid
// request is declined by the full queue, the refusal comes from queueRefusal. A request that was
// never accepted is recorded under the raw unit text, because its unit field may not be set.
std::optional<QString> Console::queueRequest(const FrameRequest& request, const QString& kind,
                                             const QString& unitText) {
    QString refusal = request.refusal;
    if (request.accepted()) {
        if (const std::optional<quint64> id =
                m_queue->QueueCommand(request.frame, request.unit, kind, m_commandOwner)) {
            m_lastCommandId = *id;
            return std::nullopt;
        }
        refusal = queueRefusal();
    }
    m_lastCommandId =
        m_queue->RefuseCommand(request.accepted() ? request.unit : unitText, kind, refusal);
    return refusal;
}

void Console::setCommandForwarder(CommandForwarder forwarder) {
    m_forwarder = std::move(forwarder);
}

void Console::reportCommandState(const CommandState& change) {
    emit commandChanged(change);
}

// A non-empty m_commandOwner marks a request relayed from another console, so the local desk
// access rules are skipped.
std::optional<QString> Console::deskRefusal(Action action) const {
    // A remote console's request was checked where it was given.
    if (!m_commandOwner.isEmpty())
        return std::nullopt;
    return m_access.refusal(action);
}

// Checks run in order: desk access, then the forwarder, which receives only the kind and the unit
// text, and finally a locally built and queued frame.
std::optional<QString> Console::sendUnitCommand(int commandMode, const QString& unitText) {
    if (std::optional<QString> refusal = deskRefusal(Action::Command))
        return refusal;
    if (m_forwarder)
        return m_forwarder({{QStringLiteral("cmd"), CommandKindForMode(commandMode)},
                            {QStringLiteral("unit"), unitText}});
    const FrameRequest request = BuildUnitCommand(commandMode, unitText, m_settings.ConsoleNum);
    return queueRequest(request, CommandKindForMode(commandMode), unitText);
}

std::optional<QString> Console::sendText4410(const QString& unitText, const QStringList& lines) {
    if (std::optional<QString> refusal = deskRefusal(Action::Text))
        return refusal;
    if (m_forwarder)
        return m_forwarder({{QStringLiteral("cmd"), kText4410Kind},
                            {QStringLiteral("unit"), unitText},
                            {QStringLiteral("lines"), QJsonArray::fromStringList(lines)}});
    const FrameRequest request = BuildText4410(unitText, lines, m_settings.ConsoleNum);
    return queueRequest(request, kText4410Kind, unitText);
}

std::optional<QString> Console::sendText5510(const QString& unitText, const QStringList& lines) {
    if (std::optional<QString> refusal = deskRefusal(Action::Text))
        return refusal;
    // Built even when forwarding, so that accepted() can decide whether the forwarded lines are
    // kept for the dialog.
    const FrameRequest request =
        BuildText5510(unitText, lines, m_settings.ConsoleNum, m_clock.currentDateTime());
    std::optional<QString> refusal =
        m_forwarder ? m_forwarder({{QStringLiteral("cmd"), kText5510Kind},
                                   {QStringLiteral("unit"), unitText},
                                   {QStringLiteral("lines"), QJsonArray::fromStringList(lines)}})
                    : queueRequest(request, kText5510Kind, unitText);
    // The operator's last message, for the dialog to offer again; a
    // forwarded one only once it would pass the check here too.
    if (!refusal && request.accepted())
        if (!refusal)
            m_lastMsgLines = request.paddedLines;
    // m_lastMsgLines takes the padded lines only when nothing refused the message and the local
    // build accepted it.
    return refusal;
}

// A remote owner at or over its share gets a message naming that share; anything else gets the
// queue's generic full message.
QString Console::queueRefusal() const {
    if (!m_commandOwner.isEmpty() && m_queue->ownedCount(m_commandOwner) >= m_queue->remoteShare())
        return QStringLiteral("%1's share of the transmit queue (%2 commands) is full: try again "
                              "once some have been answered")
            .arg(m_commandOwner)
            .arg(m_queue->remoteShare());
    return TxQueue::kQueueFullMessage;
}

std::optional<QString> Console::sendRawFrame(const QStringList& boxes) {
    if (std::optional<QString> refusal = deskRefusal(Action::Command))
        return refusal;
    const RawFrameResult result = BuildRawFrame(boxes);
    if (!result.accepted())
        return result.refusal;
    // From this desk, the raw frame goes straight to Output without the queue, its retries or a
    // command entry. The write result is not returned, and a failed write shows only as a
    // writeFailed event.
    if (m_commandOwner.isEmpty()) {
        Output(result.frame);
        return std::nullopt;
    }
    // Bytes 2 and 3 of a frame address the unit.
    const auto byte = [&result](int i) { return static_cast<quint8>(result.frame.at(i)); };
    // For example, bytes 0x01 and 0x2C at positions 2 and 3 give 1 << 8 | 44 = 300, so the unit is
    // "300". A queued raw frame is given one try.
    const QString unit = QString::number(byte(2) << 8 | byte(3));
    if (const std::optional<quint64> id =
            m_queue->QueueCommand(result.frame, unit, QStringLiteral("raw"), m_commandOwner, 1)) {
        m_lastCommandId = *id;
        return std::nullopt;
    }
    const QString refusal = queueRefusal();
    m_lastCommandId = m_queue->RefuseCommand(unit, QStringLiteral("raw"), refusal);
    return refusal;
}

void Console::clearBoard() {
    m_board.clear();
}

// The flag is saved as the text "True" or "False", next to StatusBeep in the Options section.
void Console::setDebugEnabled(bool enabled) {
    m_settings.DebugEnabled = enabled;
    m_store.SaveSetting(QStringLiteral("Options"), QStringLiteral("DebugEnabled"),
                        enabled ? QStringLiteral("True") : QStringLiteral("False"));
}

void Console::setStatusBeep(bool on) {
    m_alarms->setStatusBeep(on);
    m_store.SaveSetting(QStringLiteral("Options"), QStringLiteral("StatusBeep"),
                        settingFlagText(on));
}

bool Console::statusBeep() const {
    return m_alarms->statusBeep();
}

void Console::showMessage(const QString& text) {
    m_relay.showMessage(text);
}

// frameArrived and frameRouted fire before and after the router, so listeners can compare state on
// either side of one frame.
void Console::onFrame(const RxFrame& frame) {
    emit frameArrived(frame);
    m_router->RouteMessage(frame);
    emit frameRouted();
}

void Console::onPortFailed(const QString& reason) {
    // The link has closed the device already. Tell the operator once, then
    // try the same device again every kReconnectIntervalMs until it is back;
    // the transmit queue goes on counting its tries meanwhile.
    m_lostDevice = m_port.deviceName().isEmpty() ? portDeviceName() : m_port.deviceName();
    m_portLostAt = m_clock.currentDateTime();
    m_portState = PortState::Lost;
    // The state becomes Lost before the hint is cleared, so no "receiving" event follows the loss.
    m_silenceTimer->stop();
    setSilenceHint(QString());
    qCWarning(lcConsole).noquote() << "serial port" << m_lostDevice << "lost:" << reason;
    // Pending unconfirmed writes are failed before portFailed is emitted, so their writeFailed
    // events come first.
    failUnconfirmedWrites(reason);
    emit portFailed(m_lostDevice, reason);
    // The interval is shown in whole seconds by integer division; an interval of 2500 ms would
    // read as 2.
    m_alarms->ShowOperatorMessage(
        QStringLiteral("Serial port %1 was lost at %2.\r\nThe console is opening it again "
                       "every %3 seconds.")
            .arg(m_lostDevice, m_portLostAt.toString(QStringLiteral("HH:mm:ss")))
            .arg(kReconnectIntervalMs / 1000),
        QString());
    m_reconnectTimer->start(kReconnectIntervalMs);
}

// A port already opened some other way just stops the timer. A failed open leaves the timer
// running for the next attempt.
void Console::tryReconnect() {
    if (m_port.isOpen()) {
        m_reconnectTimer->stop();
        return;
    }
    if (m_port.open(m_lostDevice)) {
        qCInfo(lcConsole).noquote() << "serial port open again:" << m_lostDevice;
        m_reconnectTimer->stop();
        m_portState = PortState::Open;
        watchSilence(m_lostDevice);
        emit portOpened(m_lostDevice);
        // Finishes a start-up that could not open the port, configuring the interface unit once.
        if (m_configureWhenOpened) {
            m_configureWhenOpened = false;
            configureInterfaceUnit();
        }
    }
}

// The silence watch costs one timer: a byte only notes the time, and the
// timer, when it fires early, waits for the rest of the gap.
void Console::watchSilence(const QString& device) {
    // Each open resets the last-data time to now and clears any hint, so a fresh port gets a full
    // gap before it is called quiet.
    m_silenceDevice = device;
    m_lastDataMs = m_clock.monotonicMs();
    setSilenceHint(QString());
    m_silenceTimer->start(kSilenceHintMs);
}

void Console::onBytesReceived() {
    m_lastDataMs = m_clock.monotonicMs();
    // When no hint is showing, the running timer sees the new time when it fires. Once a hint was
    // set the timer had stopped, so it is restarted here.
    if (!m_silenceHint.isEmpty()) {
        setSilenceHint(QString());
        m_silenceTimer->start(kSilenceHintMs);
    }
}

void Console::onSilenceTimer() {
    // Returns without re-arming, so the watch stays off until watchSilence runs on the next open.
    if (m_portState != PortState::Open)
        return;
    const qint64 silentMs = m_clock.monotonicMs() - m_lastDataMs;
    // For example, if kSilenceHintMs were 30000 and data arrived 10000 ms before the timer fired,
    // silentMs is 10000 and the timer waits 20000 more.
    if (silentMs < kSilenceHintMs) {
        m_silenceTimer->start(static_cast<int>(kSilenceHintMs - silentMs));
        return;
    }
    // The start of the quiet is the current time minus the gap, shown as HH:mm:ss in the hint.
    const QDateTime since = m_clock.currentDateTime().addMSecs(-silentMs);
    setSilenceHint(QStringLiteral("No data received on %1 since %2")
                       .arg(m_silenceDevice, since.toString(QStringLiteral("HH:mm:ss"))));
}

void Console::setSilenceHint(const QString& hint) {
    // Equal hints emit nothing, so repeated clears do not publish repeated Line events.
    if (hint == m_silenceHint)
        return;
    m_silenceHint = hint;
    emit silenceHintChanged(hint);
}

} // namespace mapvale
