/*
 * Carries out the communications setup window's choices without widgets. Each action builds a unit
 * command and writes it through the console's port, showing the port error when the write fails.
 * It also stores the matching value, both in the console's AppSettings and under "Settings" in the
 * store. open() re-reads the stored values and replays the COR, On Air and Validate selections.
 * save() checks the retry count and queues the whole command set on m_resend, whose steps read the
 * controls one at a time. m_lastTenths carries the last delay value that could be formed from one
 * pttDelayChosen call to the next.
 */
#include "console/CommSetup.h"

#include "config/AppSettings.h"
#include "config/PortName.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "core/SerialPortInterface.h"

#include <QRegularExpression>

#include <memory>

namespace mapvale {

namespace {

const QString kSettings = QStringLiteral("Settings");
constexpr int kComPortCount = 8;
constexpr int kConsoleCount = 15;
constexpr int kPttDelayTenthsMax = 25;
constexpr int kRetryMax = 15;

// Only the exact texts "HI" and "LO" select a button; any other stored text, lower case included,
// selects neither, so replaying it sends nothing.
OptionSelection selectionFor(const QString& polarity) {
    if (polarity == QLatin1String("HI"))
        return OptionSelection::High;
    if (polarity == QLatin1String("LO"))
        return OptionSelection::Low;
    return OptionSelection::None;
}

// Windows lists its ports as "\\.\COM3"; the picker offers "COM3".
QString pickerName(const QString& systemLocation) {
    const QString prefix = QStringLiteral("\\\\.\\");
    return systemLocation.startsWith(prefix) ? systemLocation.mid(prefix.size()) : systemLocation;
}

} // namespace

const QString& CommSetup::caption() {
    static const QString text = QStringLiteral("Modem Parameters");
    return text;
}

const QString& CommSetup::retryRangeMessage() {
    static const QString text = QStringLiteral("Number of Retries Must Be Between 0 and 15");
    return text;
}

QStringList CommSetup::baudEntries() {
    return {QStringLiteral("9600,N,8,1")};
}

QStringList CommSetup::typeEntries() {
    return {QStringLiteral("Trunking"), QStringLiteral("Conv.")};
}

QStringList CommSetup::speedEntries() {
    return {QStringLiteral("1200"), QStringLiteral("2400")};
}

QStringList CommSetup::consoleEntries() {
    QStringList entries;
    for (int n = 1; n <= kConsoleCount; ++n)
        entries.append(QString::number(n));
    return entries;
}

QStringList CommSetup::pttDelayEntries() {
    QStringList entries;
    for (int tenths = 1; tenths <= kPttDelayTenthsMax; ++tenths)
        entries.append(QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10));
    return entries;
}

QStringList CommSetup::comPortEntries(const QStringList& systemPorts, PortNaming naming) {
    QStringList entries;
    // A port of the computer's that one of the numbered entries opens is
    // listed once, under its number.
    QStringList numbered;
    // numbered holds the name each "Com n" resolves to under this naming, so a system port equal
    // to one of those names is not listed again; under Windows naming the comparison ignores case.
    for (int n = 1; n <= kComPortCount; ++n) {
        entries.append(QStringLiteral("Com %1").arg(n));
        numbered.append(resolvePortName(QString::number(n), naming));
    }
    for (const QString& port : systemPorts) {
        const QString name = pickerName(port);
        // The entries check also drops repeats within systemPorts and any name equal to a "Com n"
        // label.
        if (!name.isEmpty() && !entries.contains(name) &&
            !numbered.contains(name, naming == PortNaming::Windows ? Qt::CaseInsensitive
                                                                   : Qt::CaseSensitive))
            entries.append(name);
    }
    return entries;
}

QString CommSetup::comPortSetting(const QString& entry) {
    // Only "Com 1" to "Com 8" are reduced to their digit; texts such as "Com 9" or "COM 3" are
    // kept whole after trimming.
    static const QRegularExpression listed(QStringLiteral("^Com ([1-8])$"));
    const QString text = entry.trimmed();
    if (const QRegularExpressionMatch match = listed.match(text); match.hasMatch())
        return match.captured(1);
    return text;
}

std::optional<QString> CommSetup::consoleHex(const QString& consoleText) {
    bool ok = false;
    // For example, "12" gives "C" and "15" gives "F"; text that toUInt rejects gives nothing.
    const uint n = consoleText.trimmed().toUInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return QString::number(n, 16).toUpper();
}

std::optional<QString> CommSetup::delayTenths(const QString& pttDelayText) {
    if (pttDelayText.isEmpty())
        return std::nullopt;
    // Only the first and last characters count: "0.5" gives "5", "2.5" gives "25" and "1.0" gives
    // "10". A single "1" gives "11", and a first character of "3" or a letter gives nothing.
    const QChar first = pttDelayText.front();
    const QChar last = pttDelayText.back();
    if (first == u'0')
        return QString(last);
    if (first == u'1' || first == u'2')
        return QString(first) + last;
    return std::nullopt;
}

bool CommSetup::isNumber(const QString& text) {
    return wholeNumber(text).has_value();
}

std::optional<int> CommSetup::wholeNumber(const QString& text) {
    // Decimal digits only (an optional sign, blanks around): no fraction,
    // exponent, "nan" or "inf", which a conversion through double would take.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    const QString trimmed = text.trimmed();
    // At most nine digits are allowed, so the toInt below always fits in an int.
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed.toInt();
}

// m_resend is built on the console's clock, so the pauses between its steps follow that clock's
// timers.
CommSetup::CommSetup(Console& console) : m_console(console), m_resend(console.clock()) {}

bool CommSetup::sendBytes(const QByteArray& bytes) {
    // Every command goes through here, so a failed Output shows the port error once for each
    // failed write.
    if (m_console.Output(bytes))
        return true;
    m_console.showMessage(Console::portErrorMessage());
    return false;
}

bool CommSetup::send(const QString& text, UnitTerminator terminator) {
    return sendBytes(unitCommand(text, terminator));
}

void CommSetup::store(const QString& key, const QString& value) {
    m_console.store().SaveSetting(kSettings, key, value);
}

CommSetupView CommSetup::open() {
    AppSettings& settings = m_console.settings();
    const SettingsStore& stored = m_console.store();

    // A port that is already open is left alone; a failed open only shows the error, and opening
    // goes on with the stored values.
    if (!m_console.port().isOpen() && !m_console.openPort())
        m_console.showMessage(Console::portErrorMessage());

    const auto reread = [&](QString& field, const QString& key) {
        // The in-memory value is passed as the default, so a key missing from the store keeps it.
        field = stored.GetSetting(kSettings, key, field);
    };
    reread(settings.ConsoleNum, QStringLiteral("ConsoleNum"));
    reread(settings.PTTDealy, QStringLiteral("PTTDealy"));
    reread(settings.Speed, QStringLiteral("Speed"));
    reread(settings.ComPort, QStringLiteral("ComPort"));
    reread(settings.AIR, QStringLiteral("AIR"));
    reread(settings.COR, QStringLiteral("COR"));
    reread(settings.Trunking, QStringLiteral("Trunking"));
    settings.Retry = readSettingInteger(stored, kSettings, QStringLiteral("Retry"), settings.Retry);
    settings.TimeOut =
        readSettingInteger(stored, kSettings, QStringLiteral("TimeOut"), settings.TimeOut);
    // The fallback delay starts from the stored PTTDealy text.
    m_lastTenths = settings.PTTDealy;

    CommSetupView view;
    // Selecting an option runs its action, as a click would.
    view.cor = selectionFor(settings.COR);
    // COR is replayed before On Air, so the unit gets "COR=" before "PTT="; each action also
    // stores its value again.
    corAction(view.cor);
    view.air = selectionFor(settings.AIR);
    airAction(view.air);

    view.pttDelayEntries = pttDelayEntries();
    view.speedEntries = speedEntries();
    view.typeEntries = typeEntries();
    view.consoleEntries = consoleEntries();
    view.baudEntries = baudEntries();
    view.comPortEntries = comPortEntries(m_console.systemPorts());

    // An empty console number becomes "1" in settings, but nothing is written back to the store
    // here.
    if (settings.ConsoleNum.isEmpty())
        settings.ConsoleNum = QStringLiteral("1");
    view.console = settings.ConsoleNum.trimmed();
    view.speed = settings.Speed;
    view.comPort = settings.ComPort;
    // The baud shown is always the one listed entry; no stored baud is read.
    view.baud = baudEntries().constFirst();
    view.type = settings.Trunking;
    view.pttDelay = settings.PTTDealy;
    view.retry = QString::number(settings.Retry);

    // The box starts cleared: only a stored 1 changes it, and so clicks it.
    view.validate = settings.ValidateCOR == 1;
    if (view.validate)
        validateChanged(true);
    return view;
}

// None sends nothing and counts as success, so a save step with no selection does not fail the
// resend.
bool CommSetup::airAction(OptionSelection selection) {
    if (selection == OptionSelection::High)
        return airHigh();
    if (selection == OptionSelection::Low)
        return airLow();
    return true;
}

bool CommSetup::corAction(OptionSelection selection) {
    if (selection == OptionSelection::High)
        return corHigh();
    if (selection == OptionSelection::Low)
        return corLow();
    return true;
}

bool CommSetup::airHigh() {
    const bool sent = send(QStringLiteral("PTT=HI"), UnitTerminator::LfCr);
    // The setting is changed and stored whatever the write's result; only the return value reports
    // a failure.
    m_console.settings().AIR = QStringLiteral("HI");
    store(QStringLiteral("AIR"), QStringLiteral("HI"));
    return sent;
}

bool CommSetup::airLow() {
    const bool sent = send(QStringLiteral("PTT=LO"), UnitTerminator::LfCr);
    m_console.settings().AIR = QStringLiteral("LO");
    store(QStringLiteral("AIR"), QStringLiteral("LO"));
    return sent;
}

bool CommSetup::corHigh() {
    const bool sent = send(QStringLiteral("COR=HI"), UnitTerminator::LfCr);
    m_console.settings().COR = QStringLiteral("HI");
    store(QStringLiteral("COR"), QStringLiteral("HI"));
    return sent;
}

bool CommSetup::corLow() {
    const bool sent = send(QStringLiteral("COR=LO"), UnitTerminator::LfCr);
    m_console.settings().COR = QStringLiteral("LO");
    store(QStringLiteral("COR"), QStringLiteral("LO"));
    return sent;
}

bool CommSetup::validateChanged(bool checked) {
    const qint16 value = checked ? 1 : 0;
    m_console.settings().ValidateCOR = value;
    bool sent = true;
    // With the port closed, no command is tried and no error is shown, yet ValidateCOR is still
    // stored and true is returned.
    if (m_console.port().isOpen())
        sent = send(QStringLiteral("valid=") + validLetter(value), UnitTerminator::Cr);
    store(QStringLiteral("ValidateCOR"), QString::number(value));
    return sent;
}

bool CommSetup::consoleChosen(const QString& text) {
    const QString n = text.trimmed();
    bool sent = false;
    // "7" sends "CON=7" and "12" sends "CON=C"; the trimmed text is stored even when it is not a
    // number.
    if (const std::optional<QString> hex = consoleHex(n))
        sent = send(QStringLiteral("CON=") + *hex, UnitTerminator::Cr);
    else
        // Not a number: nothing can be sent, and the operator is told as
        // for any other failed command.
        m_console.showMessage(Console::portErrorMessage());
    m_console.settings().ConsoleNum = n;
    store(QStringLiteral("ConsoleNum"), n);
    return sent;
}

bool CommSetup::pttDelayChosen(const QString& text) {
    // Text that cannot be formed keeps the previous tenths: choosing "0.5" and then typing "x"
    // sends "delay5" again, while "x" itself is stored as PTTDealy.
    if (const std::optional<QString> tenths = delayTenths(text))
        m_lastTenths = *tenths;
    const bool sent = send(QStringLiteral("delay") + m_lastTenths, UnitTerminator::Cr);
    m_console.settings().PTTDealy = text;
    store(QStringLiteral("PTTDealy"), text);
    return sent;
}

bool CommSetup::speedChosen(const QString& text) {
    // Only the first two characters are used: "1200" sends "SPD=12" and stores "1200", and "2400"
    // sends "SPD=24" and stores "2400".
    const QString two = text.left(2);
    const bool sent = send(QStringLiteral("SPD=") + two, UnitTerminator::LfCr);
    m_console.settings().Speed = two + QStringLiteral("00");
    store(QStringLiteral("Speed"), m_console.settings().Speed);
    return sent;
}

bool CommSetup::typeChosen(const QString& text) {
    // "Trunking" sends "trunk=y" and "Conv." sends "trunk=n"; any other text is sent as it stands.
    const QString letter = text == QLatin1String("Trunking") ? QStringLiteral("y")
                           : text == QLatin1String("Conv.")  ? QStringLiteral("n")
                                                             : text;
    m_console.settings().Trunking = text;
    const bool sent = send(QStringLiteral("trunk=") + letter, UnitTerminator::Cr);
    store(QStringLiteral("Trunking"), text);
    return sent;
}

bool CommSetup::comPortChosen(const QString& entry) {
    const QString setting = comPortSetting(entry);
    // The reduced setting is used, so the entry "Com 3" reopens the port on "3".
    const bool opened = m_console.reopenPort(setting);
    if (!opened)
        m_console.showMessage(Console::portErrorMessage());
    // Stored even when it did not open, so the next start-up says so too.
    m_console.settings().ComPort = setting;
    store(QStringLiteral("ComPort"), setting);
    return opened;
}

bool CommSetup::encodeMsk() {
    return send(QStringLiteral("encode"), UnitTerminator::LfCr);
}

bool CommSetup::stopMsk() {
    // The stop command's bytes come ready-made from unitStopCommand instead of being built by
    // unitCommand.
    return sendBytes(unitStopCommand());
}

CommSetup::SaveResult CommSetup::save(const QString& retryText,
                                      std::function<CommSetupControls()> controls,
                                      std::function<void(bool completed)> done) {
    AppSettings& settings = m_console.settings();
    // Any connection type other than 1 closes the window at once, storing nothing, not even the
    // retry count.
    if (settings.ConnectTypeS != 1)
        return SaveResult::Close;
    // A second Save while the steps are still running starts nothing new and reports the resend
    // already under way.
    if (m_resend.isRunning())
        return SaveResult::Resending;

    const std::optional<int> number = wholeNumber(retryText);
    // "-1", "16" and "1.5" are refused; "0" to "15" pass, with blanks around them allowed.
    if (!number || *number < 0 || *number > kRetryMax) {
        m_console.showMessage(retryRangeMessage());
        return SaveResult::Refused;
    }
    settings.Retry = static_cast<qint16>(*number);
    store(QStringLiteral("Retry"), QString::number(settings.Retry));
    // TimeOut is stored as it is in settings, the value open() read from the store.
    store(QStringLiteral("TimeOut"), QString::number(settings.TimeOut));

    using Step = UnitCommandSequence::Step;
    // Each step reads its control when it runs, not when Save was pressed.
    auto current = std::make_shared<std::function<CommSetupControls()>>(std::move(controls));
    // The order sets the order of the unit's commands: ESC, delay, SPD=, trunk=, CON=, COR=, PTT=.
    // Each step after the ESC also stores its value, as a click would. The pause field is 0 for
    // the first and last steps and kUnitCommandPauseMs for the five in between.
    std::vector<Step> steps{
        {[this] { return stopMsk(); }, 0},
        {[this, current] { return pttDelayChosen((*current)().pttDelay); }, kUnitCommandPauseMs},
        {[this, current] { return speedChosen((*current)().speed); }, kUnitCommandPauseMs},
        {[this, current] { return typeChosen((*current)().type); }, kUnitCommandPauseMs},
        {[this, current] { return consoleChosen((*current)().console); }, kUnitCommandPauseMs},
        {[this, current] { return corAction((*current)().cor); }, kUnitCommandPauseMs},
        {[this, current] { return airAction((*current)().air); }, 0},
    };
    m_resend.start(std::move(steps), std::move(done));
    return SaveResult::Resending;
}

void CommSetup::cancel() {
    m_resend.stop();
    if (m_console.settings().ConnectTypeS == 1)
        m_console.Output(unitStopCommand()); // a failure changes nothing here
}

} // namespace mapvale
