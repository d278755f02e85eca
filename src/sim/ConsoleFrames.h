#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace mapvale::sim {

// What the console writes to the serial line, as the units and the
// interface unit hear it.
//
//   Command frame, 7 bytes: 01, console byte (console number in the high
//   nibble, 8 in the low one), unit high, unit low, command code, parameter,
//   trailer. Trailer 40: 64 text bytes follow (a 4410 terminal's four lines
//   of 16); trailer FF: 256 text bytes follow (a 5510 terminal's six lines of
//   40, the date and the time). Console 1, unit 4660, horn honk:
//     01 18 12 34 40 00 00
//   Interface-unit command: DLE (10), the command text, then LF CR or CR:
//     10 "PTT=HI" 0A 0D          10 "trunk=n" 0D
//   Stop: ESC (1B) alone.
struct ConsoleFrame {
    enum class Kind {
        Command,          // 7-byte command frame
        Text4410,         // command frame with trailer 40 and 64 text bytes
        Text5510,         // command frame with trailer FF and 256 text bytes
        InterfaceCommand, // DLE ... CR
        Escape,           // ESC
        Unknown,          // bytes that start no frame, or a frame cut short
    };

    Kind kind = Kind::Unknown;
    QByteArray bytes;       // every byte of the frame as it came
    qint64 firstByteMs = 0; // clock time of the first byte
    qint64 atMs = 0;        // clock time of the last byte: when the frame was complete

    // Command and text frames.
    quint8 consoleByte = 0;
    quint16 unit = 0;
    quint8 code = 0;
    quint8 parameter = 0;
    quint8 trailer = 0;
    // Text frames: the text field. Interface commands: the text between DLE
    // and the terminator ("PTT=HI").
    QByteArray text;
    // Interface commands: true when the terminator was LF CR, false for CR.
    bool lfCr = false;

    int consoleNumber() const { return consoleByte >> 4; }
    bool addressesUnit() const {
        return kind == Kind::Command || kind == Kind::Text4410 || kind == Kind::Text5510;
    }
};

// Command codes (byte 5) and the names the simulator logs them by.
namespace ConsoleCode {
inline constexpr quint8 InterrogateStatus = 0x20;
inline constexpr quint8 SelectCall = 0x30;
inline constexpr quint8 HornHonk = 0x40;
inline constexpr quint8 TextMessage = 0x80;
inline constexpr quint8 PollGpsPosition = 0x90;
inline constexpr quint8 StunOrEnable = 0xC0; // parameter 1 stuns, 0 enables
} // namespace ConsoleCode

// "horn honk", "stun", "enable", "text", "code 5A" ...
QString commandName(quint8 code, quint8 parameter);
// One readable line: "command  console 1  unit 4660  horn honk  [01 18 12 34 40 00 00]".
QString describe(const ConsoleFrame& frame);
QString kindName(ConsoleFrame::Kind kind);

// Splits the console's byte stream into frames, byte at a time, with no I/O:
// the caller passes the clock time with every call. Bytes that start no
// frame are gathered into one Unknown record, which ends at the next byte
// that starts a frame or when the line goes quiet. A frame whose bytes stop
// coming for kQuietGapMs is recorded as Unknown, and the parser starts over.
class ConsoleFrameParser {
public:
    // The console writes each frame in one write, so its bytes follow each
    // other at the line rate; half a second of silence inside a frame means
    // the rest is not coming.
    static constexpr qint64 kQuietGapMs = 500;
    static constexpr int kMaxInterfaceCommandLength = 64;

    std::vector<ConsoleFrame> feed(QByteArrayView bytes, qint64 nowMs);
    // Ends a partial frame or an Unknown run once the line has been quiet
    // for kQuietGapMs; harmless when called early.
    std::vector<ConsoleFrame> expire(qint64 nowMs);
    // When expire() would end something; empty while idle.
    std::optional<qint64> deadline() const;

private:
    enum class State { Idle, Unknown, Command, Text, Interface };

    void takeByte(quint8 byte, qint64 nowMs, std::vector<ConsoleFrame>& out);
    void begin(quint8 byte, qint64 nowMs, std::vector<ConsoleFrame>& out);
    void finish(ConsoleFrame::Kind kind, std::vector<ConsoleFrame>& out);

    State m_state = State::Idle;
    ConsoleFrame m_frame;
    qint64 m_lastByteMs = 0;
    int m_textRemaining = 0;
};

} // namespace mapvale::sim
