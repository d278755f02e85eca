#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace mapvale {

// What stands behind the unit command dialog, the two text dialogs and the
// headless front end's commands: checking what the operator typed, and
// building the frame to queue. Nothing here shows a window or queues
// anything; the front ends show the refusal text or hand the frame and unit
// to SendCommand / SendText.

// ---- Unit IDs --------------------------------------------------------------

// A unit ID is a whole decimal number 0 to 65535; blanks around it and
// leading zeros are allowed ("0018" is unit 18).
inline const QString kUnitIdNotANumberMessage = QStringLiteral("Vehicle ID Must Be A Number");
// For text that reads as a number but not as a unit ID: a fraction, a sign,
// an exponent, or a value above 65535.
inline const QString kUnitIdRangeMessage =
    QStringLiteral("Vehicle ID Must Be A Whole Number From 0 To 65535");

struct UnitIdCheck {
    std::optional<quint16> unitId; // set when accepted
    QString refusal;               // the message to show when not
};

// On a refusal the dialogs show the message, empty the unit ID box and stay
// open.
UnitIdCheck CheckUnitId(const QString& text);

// ---- The unit command dialog's modes ----------------------------------------

struct CommandModeInfo {
    int mode;        // CommandMode, 1 to 6
    QString caption; // the dialog's caption
    quint8 commandCode;
    quint8 parameter;
    QString helpKey; // empty: the mode sets no help key, the previous one stays
};

std::span<const CommandModeInfo> CommandModes();
// nullptr for a mode outside 1 to 6.
const CommandModeInfo* FindCommandMode(int mode);

inline const QString kUnknownCommandModeMessage = QStringLiteral("Unknown Command");

// ---- Operator text -----------------------------------------------------------

// Text typed by the operator becomes bytes here and nowhere else. The units
// display ISO-8859-1: each character goes out as its one byte, and a
// character outside that set goes out as "?". The text is first brought into
// composed form, so an "e" typed with a combining accent is the one
// character "é". A line's limit counts these characters, not bytes and not
// UTF-16 code units.
QByteArray OperatorTextToBytes(const QString& text);
qsizetype CharacterCount(const QString& text);
// The line in composed form, with spaces appended until it is width
// characters long; a longer line is returned unpadded.
QString PadLine(const QString& line, int width);

inline constexpr int k4410LineCount = 4;
inline constexpr int k4410LineLength = 16;
inline constexpr int k5510LineCount = 6;
inline constexpr int k5510LineLength = 40;

// ---- Requests ----------------------------------------------------------------

struct FrameRequest {
    QString refusal;  // empty when accepted
    QByteArray frame; // the frame to queue
    QString unit;     // TxUnit: the decimal unit ID it is queued for
    // Text requests: the lines as sent, padded to their full length. The 4410
    // dialog writes them back into its boxes; the 5510 dialog keeps them as
    // the message it offers next time.
    QStringList paddedLines;

    bool accepted() const { return refusal.isEmpty(); }
};

// consoleNum is the ConsoleNum setting (see ConsoleByte).
FrameRequest BuildUnitCommand(int commandMode, const QString& unitText, const QString& consoleNum);

// Missing lines count as empty. More lines than the terminal shows, or a line
// longer than its limit, is refused ("Line 2 Is Longer Than 16 Characters")
// rather than cut: the operator's message is never changed behind their back.
FrameRequest BuildText4410(const QString& unitText, const QStringList& lines,
                           const QString& consoleNum);
// sendTime is the PC's current local date and time.
FrameRequest BuildText5510(const QString& unitText, const QStringList& lines,
                           const QString& consoleNum, const QDateTime& sendTime);

} // namespace mapvale
