/*
 * Turns what the operator typed into frames. The unit ID text is checked, the mode's code and
 * parameter are looked up, and text lines are checked against the terminal's limits, padded and
 * turned into ISO-8859-1 bytes before being passed to the frame builders. Each Build function
 * stops at its first refusal and returns a request carrying only that message. An accepted request
 * carries the frame, the decimal unit text and, for texts, the padded lines. Counting and padding
 * both work on composed text, so limits and padding agree.
 */
#include "tx/CommandRequests.h"

#include "tx/Frames.h"

#include <QRegularExpression>

#include <array>

namespace mapvale {

namespace {

constexpr quint16 kHighestUnitId = 65535;

// Only ASCII 0 to 9 count. An empty text is not digits, so blank input falls through to the number
// test, which it also fails.
bool isAsciiDigits(const QString& text) {
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return !text.isEmpty();
}

// Text an operator would call a number even though it is no unit ID: a sign,
// a fraction, an exponent ("-5", "+5", "1.5", ".5", "1e3").
bool readsAsNumber(const QString& text) {
    // Matches digits with an optional point and more digits, or a point followed by digits, each
    // with an optional exponent. "1." matches; "." and "e5" do not.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    return number.match(text).hasMatch();
}

QString normalized(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// Checks and pads the message lines; an empty refusal when they are fine.
QString checkLines(const QStringList& lines, int lineCount, int lineLength) {
    // The line-count refusal is checked before lengths, so it wins when both apply.
    if (lines.size() > lineCount)
        return QStringLiteral("Message Has More Than %1 Lines").arg(lineCount);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Length counts composed characters, not UTF-16 units; lines are numbered from 1 in the
        // message.
        if (CharacterCount(lines[i]) > lineLength)
            return QStringLiteral("Line %1 Is Longer Than %2 Characters")
                .arg(i + 1)
                .arg(lineLength);
    }
    return {};
}

QStringList paddedLines(const QStringList& lines, int lineCount, int lineLength) {
    QStringList padded;
    // The result always has exactly lineCount entries, and a missing line becomes lineLength
    // spaces.
    for (int i = 0; i < lineCount; ++i)
        padded.append(PadLine(i < lines.size() ? lines[i] : QString(), lineLength));
    return padded;
}

// Each line is converted on its own: composing the joined text could merge a
// combining mark at the start of one line into the end of the line before and
// shift every byte behind it.
QByteArray textField(const QStringList& lines) {
    QByteArray field;
    for (const QString& line : lines)
        field += OperatorTextToBytes(line);
    return field;
}

// Only the refusal is set, so frame and unit stay empty and accepted() is false.
FrameRequest refused(const QString& message) {
    FrameRequest request;
    request.refusal = message;
    return request;
}

} // namespace

UnitIdCheck CheckUnitId(const QString& text) {
    const QString trimmed = text.trimmed();
    if (isAsciiDigits(trimmed)) {
        // Long runs of digits are compared without converting them, so no
        // entry can overflow.
        QString digits = trimmed;
        // Stripping stops at one character, so "0000" is unit 0. For example, "0018" becomes "18"
        // (unit 18), "65536" has five digits but is above the limit, and "000123456" leaves six
        // digits and is refused without converting.
        while (digits.size() > 1 && digits.front() == u'0')
            digits.remove(0, 1);
        if (digits.size() <= 5) {
            const int value = digits.toInt();
            if (value <= kHighestUnitId)
                return UnitIdCheck{static_cast<quint16>(value), {}};
        }
        return UnitIdCheck{std::nullopt, kUnitIdRangeMessage};
    }
    if (readsAsNumber(trimmed))
        return UnitIdCheck{std::nullopt, kUnitIdRangeMessage};
    return UnitIdCheck{std::nullopt, kUnitIdNotANumberMessage};
}

std::span<const CommandModeInfo> CommandModes() {
    // The rows are in mode order. Stun and enable share the Tolvan code, differ only in parameter,
    // and set no help key.
    static const std::array<CommandModeInfo, 6> modes{{
        {1, QStringLiteral("Select Call 4410"), CommandCode::SelectCall, 0,
         QStringLiteral("~VEHICLENUM_SELECTCALL")},
        {2, QStringLiteral("Interrogate Status"), CommandCode::InterrogateStatus, 0,
         QStringLiteral("~VEHICLENUM_INTERROGATE")},
        {3, QStringLiteral("Horn Honk"), CommandCode::HornHonk, 0,
         QStringLiteral("~VEHICLENUM_HORNHONK")},
        {4, QStringLiteral("Poll GPS Position"), CommandCode::PollGpsPosition, 0,
         QStringLiteral("~VEHICLENUM_POLLGPS")},
        {5, QStringLiteral("Stun Tolvan"), CommandCode::Tolvan, 1, QString()},
        {6, QStringLiteral("Enable Tolvan"), CommandCode::Tolvan, 0, QString()},
    }};
    return modes;
}

// The pointer returned points into the static table, so it stays valid.
const CommandModeInfo* FindCommandMode(int mode) {
    for (const CommandModeInfo& info : CommandModes()) {
        if (info.mode == mode)
            return &info;
    }
    return nullptr;
}

QByteArray OperatorTextToBytes(const QString& text) {
    QByteArray bytes;
    // toUcs4 turns a lone surrogate into U+FFFD, which becomes "?" too.
    for (const auto c : normalized(text).toUcs4())
        bytes.append(c <= 0xFF ? static_cast<char>(c) : '?');
    return bytes;
}

qsizetype CharacterCount(const QString& text) {
    // A base letter plus a combining accent counts as 1, and so does a character outside the BMP,
    // which takes two UTF-16 units.
    return normalized(text).toUcs4().size();
}

QString PadLine(const QString& line, int width) {
    QString padded = normalized(line);
    // A line already at or over width gets nothing appended.
    const qsizetype missing = width - CharacterCount(padded);
    if (missing > 0)
        padded.append(QString(missing, u' '));
    return padded;
}

// The unit ID is checked before the mode, so a bad ID is reported even when the mode is unknown
// too.
FrameRequest BuildUnitCommand(int commandMode, const QString& unitText, const QString& consoleNum) {
    const UnitIdCheck check = CheckUnitId(unitText);
    if (!check.unitId)
        return refused(check.refusal);
    const CommandModeInfo* mode = FindCommandMode(commandMode);
    if (!mode)
        return refused(kUnknownCommandModeMessage);
    const UnitAddress address = EncodeAddress(*check.unitId);
    FrameRequest request;
    request.frame =
        BuildCommandFrame(ConsoleByte(consoleNum), address, mode->commandCode, mode->parameter);
    request.unit = address.unit;
    return request;
}

FrameRequest BuildText4410(const QString& unitText, const QStringList& lines,
                           const QString& consoleNum) {
    const UnitIdCheck check = CheckUnitId(unitText);
    if (!check.unitId)
        return refused(check.refusal);
    // The unit refusal comes before any line refusal.
    if (QString refusal = checkLines(lines, k4410LineCount, k4410LineLength); !refusal.isEmpty())
        return refused(refusal);
    const UnitAddress address = EncodeAddress(*check.unitId);
    FrameRequest request;
    // Four padded lines of 16 characters make exactly the 64-byte text field, because each
    // character becomes one byte.
    request.paddedLines = paddedLines(lines, k4410LineCount, k4410LineLength);
    request.frame =
        BuildText4410Frame(ConsoleByte(consoleNum), address, textField(request.paddedLines));
    request.unit = address.unit;
    return request;
}

FrameRequest BuildText5510(const QString& unitText, const QStringList& lines,
                           const QString& consoleNum, const QDateTime& sendTime) {
    const UnitIdCheck check = CheckUnitId(unitText);
    if (!check.unitId)
        return refused(check.refusal);
    if (QString refusal = checkLines(lines, k5510LineCount, k5510LineLength); !refusal.isEmpty())
        return refused(refusal);
    const UnitAddress address = EncodeAddress(*check.unitId);
    FrameRequest request;
    // Six padded lines of 40 likewise fill the 240-byte lines field exactly.
    request.paddedLines = paddedLines(lines, k5510LineCount, k5510LineLength);
    request.frame = BuildText5510Frame(ConsoleByte(consoleNum), address,
                                       textField(request.paddedLines), sendTime);
    request.unit = address.unit;
    return request;
}

} // namespace mapvale
