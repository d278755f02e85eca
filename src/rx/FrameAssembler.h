#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

namespace mapvale {

// One frame as it came off the serial line.
//
// Example, a position report of class 9, unit 300, message type 5:
//   header  99 01 2C 50 00 00 00 0D
//   text    "00300>GPRMC,125106,A,3854.5087,N,07726.4523,W,0.0,0.0,241011,#0001B0E0,!,,"
struct RxFrame {
    // Index 1..6 hold header characters 1..6 (element 0 is unused): H1 message
    // class and a spare nibble, H2 H3 the unit number big-endian, H4 message
    // type and value bits, H5, H6 a count, "@" or a value byte.
    std::array<quint8, 7> RxHeader{};
    // The accepted text line, one byte per character; empty when the frame
    // carries no line, when the line was rejected or when it was cut short.
    QByteArray text;
    // True when a text line was accepted (its sixth character is '>').
    bool textAccepted = false;

    int messageClass() const { return RxHeader[1] / 16; }
    int messageType() const { return RxHeader[4] / 16; }
    // H1..H6 as the receive monitor shows them: "8A 01 2C 50 00 40 ".
    QString headerEchoRow() const;

    friend bool operator==(const RxFrame&, const RxFrame&) = default;
};

// Turns the bytes of the receive line into frames.
//
// The line carries frames back to back: an 8-character header whose eighth
// character is CR, then, depending on the message type (high nibble of H4),
//   5     a text line,
//   1     a text line when H6 is '@', else nothing,
//   10    a counted body of H6 characters, consumed and dropped,
//   other nothing.
// A text line ends when, once it is longer than 10 characters, it contains
// ",," anywhere; at exactly 78 characters when the 78th is CR; at exactly 78
// characters when the 78th is LF (CR is then appended, 79 characters, and the
// character after it is dropped); and at 80 characters at the latest. It is
// accepted when its sixth character is '>'; a rejected line is consumed and the
// frame goes out with empty text.
//
// The assembler is a byte-at-a-time state machine with no I/O and no timers:
// the caller passes the time with every call and calls expire() once
// deadline() is reached. A frame is handed out as soon as its last byte
// arrives. The only use of time is the quiet gap, which is how the stream falls
// back into step: a header cut short by a quiet line is dropped; after eight
// header characters whose eighth is not CR, every byte is dropped until the
// line goes quiet; a tail that stops arriving ends its frame, which goes out
// with empty text.
//
// What is dropped on the way is counted (drops()), so that a noisy line
// shows as numbers rather than as frames that never came.
class FrameAssembler {
public:
    // What the assembler has dropped since it was made. The stray character
    // after an empty counted body or after a line ended by LF is part of the
    // protocol and not counted.
    struct DropCounts {
        // Bytes dropped out of step: the eight of a header without CR in
        // eighth place, and every byte after them until the line went quiet.
        qint64 outOfStepBytes = 0;
        // Frames whose text line or counted body was cut short by a quiet
        // line (they went out with empty text).
        qint64 tailsCut = 0;
        // Text lines read whole whose sixth character is not '>'.
        qint64 linesRejected = 0;
        // Headers of one to seven characters ended by a quiet line.
        qint64 headersCut = 0;

        friend bool operator==(const DropCounts&, const DropCounts&) = default;
    };

    // The line is quiet when no byte has arrived for this long. A character
    // at 1200 bit/s (start bit, 8 data bits, stop bit) takes 10/1200 s, about
    // 8.3 ms, and the interface unit passes it on at 9600 baud, so within a
    // frame bytes follow each other well under 10 ms apart. 100 ms is twelve
    // character times at the slowest air rate: it leaves room for the
    // interface unit's own buffering, a USB serial adapter's latency timer
    // (16 ms by default) and a busy event loop before a frame could be taken
    // as ended, and still lets a garbled stream fall back into step within a
    // tenth of a second of the line going quiet.
    static constexpr qint64 kQuietGapMs = 100;

    // After a counted body of length 0 one character that follows at once is
    // taken and dropped, as the line has always been read: "at once" is within
    // this long of the header's CR.
    static constexpr qint64 kEmptyBodyStrayMs = 50;

    static constexpr int kHeaderLength = 8;
    static constexpr int kMaxTextLength = 80;

    // Takes bytes that arrived at nowMs (a monotonic millisecond count that
    // never goes back) and returns every frame they complete, in order. A
    // deadline already passed at nowMs is dealt with first.
    std::vector<RxFrame> feed(QByteArrayView bytes, qint64 nowMs);
    // To be called when nowMs >= deadline(): the line has gone quiet. Returns
    // the frame whose tail was cut short, if any. Harmless when called early.
    std::vector<RxFrame> expire(qint64 nowMs);
    // When expire() must next be called; empty while waiting for a new header
    // with nothing pending.
    std::optional<qint64> deadline() const;
    // The caller could not read for a while (its event loop was held up), so
    // bytes may have been waiting unread since before the deadline: a busy
    // reader is not a quiet line. A deadline at or before nowMs moves to nowMs
    // plus the quiet gap, so that what is pending is not taken as cut short.
    void postponeDeadline(qint64 nowMs);
    // Drops everything pending and waits for a new header (not counted as
    // dropped: the caller chose to).
    void reset();
    const DropCounts& drops() const { return m_drops; }

private:
    enum class State {
        Header,      // collecting header characters (none yet: idle)
        Draining,    // a bad header was seen: dropping bytes until quiet
        TextLine,    // reading a frame's text line
        CountedBody, // consuming a frame's counted body
        DropOne,     // frame handed out; the next byte, if prompt, is dropped
    };

    void takeByte(quint8 byte, qint64 nowMs, std::vector<RxFrame>& out);
    void headerByte(quint8 byte, qint64 nowMs, std::vector<RxFrame>& out);
    void textByte(quint8 byte, qint64 nowMs, std::vector<RxFrame>& out);
    void startTail(qint64 nowMs, std::vector<RxFrame>& out);
    void finishFrame(std::vector<RxFrame>& out);
    void finishFrameWithLine(std::vector<RxFrame>& out);
    void waitForHeader();

    State m_state = State::Header;
    qint64 m_deadlineMs = 0; // meaningful whenever deadline() is not empty
    QByteArray m_header;     // header characters so far
    RxFrame m_frame;         // the frame whose tail is being read
    QByteArray m_line;       // the text line so far
    int m_bodyRemaining = 0; // characters of the counted body still to come
    DropCounts m_drops;
};

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::RxFrame)
