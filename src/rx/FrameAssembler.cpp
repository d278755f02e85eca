/*
 * Splits a received byte stream into RxFrame objects one byte at a time, with a time limit on
 * every step. A frame starts with a fixed-length header ending in CR. Its message type and H6 then
 * choose the tail: a text line read until an end rule fires, a body of H6 bytes that are counted
 * but not kept, or none. feed() first applies any overdue deadline and then passes each byte to
 * takeByte(), collecting finished frames in order.
 */
#include "rx/FrameAssembler.h"

namespace mapvale {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kAcceptMark = '>';      // sixth character of an accepted text line
constexpr quint8 kTextAnnounce = 0x40; // '@' in H6 of message type 1

constexpr int kTypeTextOnAt = 1;
constexpr int kTypeText = 5;
constexpr int kTypeCountedBody = 10;

// The line lengths at which ReadTextLine's end rules apply.
constexpr int kDoubleCommaAfter = 10; // ",," ends a line only once it is longer
constexpr int kLineEndAt = 78;        // CR or LF here ends the line

} // namespace

// Writes H1 to H6 as two uppercase hex digits and a space each, 18 characters; bytes 0x05 and 0x40
// start the row "05 40 ".
QString RxFrame::headerEchoRow() const {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    QString row;
    row.reserve(18);
    for (int i = 1; i <= 6; ++i) {
        const quint8 byte = RxHeader[static_cast<size_t>(i)];
        row += QLatin1Char(kHexDigits[byte >> 4]);
        row += QLatin1Char(kHexDigits[byte & 0x0F]);
        row += QLatin1Char(' ');
    }
    return row;
}

std::vector<RxFrame> FrameAssembler::feed(QByteArrayView bytes, qint64 nowMs) {
    std::vector<RxFrame> out = expire(nowMs);
    for (const char byte : bytes)
        takeByte(static_cast<quint8>(byte), nowMs, out);
    return out;
}

// Runs before the new bytes, so a frame whose tail stopped arriving goes out before later bytes
// are read as a fresh header.
std::vector<RxFrame> FrameAssembler::expire(qint64 nowMs) {
    std::vector<RxFrame> out;
    const std::optional<qint64> due = deadline();
    if (!due || nowMs < *due)
        return out;
    switch (m_state) {
    case State::TextLine:
    case State::CountedBody:
        // The tail was cut short: the frame goes out as for a rejected line.
        ++m_drops.tailsCut;
        finishFrame(out);
        break;
    case State::Header: // a header cut short is lost
        if (!m_header.isEmpty())
            ++m_drops.headersCut;
        waitForHeader();
        break;
    case State::Draining: // the line is quiet: back in step
    case State::DropOne:  // nothing followed the frame at once
        waitForHeader();
        break;
    }
    return out;
}

std::optional<qint64> FrameAssembler::deadline() const {
    if (m_state == State::Header && m_header.isEmpty())
        return std::nullopt;
    return m_deadlineMs;
}

void FrameAssembler::postponeDeadline(qint64 nowMs) {
    // Only a deadline that has already passed is moved; one still ahead stays, and none is made
    // while idle.
    if (deadline() && m_deadlineMs <= nowMs)
        m_deadlineMs = nowMs + kQuietGapMs;
}

void FrameAssembler::reset() {
    waitForHeader();
    m_frame = RxFrame{};
    m_line.clear();
    m_bodyRemaining = 0;
}

void FrameAssembler::takeByte(quint8 byte, qint64 nowMs, std::vector<RxFrame>& out) {
    switch (m_state) {
    case State::Header:
        headerByte(byte, nowMs, out);
        break;
    // Each byte restarts the quiet gap, so only a pause with no bytes at all, seen by expire(),
    // returns to Header.
    case State::Draining:
        ++m_drops.outOfStepBytes;
        m_deadlineMs = nowMs + kQuietGapMs;
        break;
    case State::TextLine:
        textByte(byte, nowMs, out);
        break;
    case State::CountedBody:
        m_deadlineMs = nowMs + kQuietGapMs;
        if (--m_bodyRemaining == 0)
            finishFrame(out);
        break;
    // The byte after an LF-ended line or an empty counted body is dropped, whatever it is.
    case State::DropOne:
        waitForHeader();
        break;
    }
}

void FrameAssembler::headerByte(quint8 byte, qint64 nowMs, std::vector<RxFrame>& out) {
    m_header.append(static_cast<char>(byte));
    m_deadlineMs = nowMs + kQuietGapMs;
    if (m_header.size() < kHeaderLength)
        return;
    if (byte != kCr) {
        // Eight characters without CR in eighth place never become a header.
        m_drops.outOfStepBytes += m_header.size();
        m_header.clear();
        m_state = State::Draining;
        return;
    }
    m_frame = RxFrame{};
    // RxHeader[1] to [6] take the first six header bytes; index 0 keeps what RxFrame{} gives it.
    for (int i = 1; i <= 6; ++i)
        m_frame.RxHeader[static_cast<size_t>(i)] = static_cast<quint8>(m_header.at(i - 1));
    m_header.clear();
    startTail(nowMs, out);
}

void FrameAssembler::startTail(qint64 nowMs, std::vector<RxFrame>& out) {
    const int type = m_frame.messageType();
    const quint8 h6 = m_frame.RxHeader[6];
    if (type == kTypeText || (type == kTypeTextOnAt && h6 == kTextAnnounce)) {
        m_line.clear();
        m_state = State::TextLine;
    } else if (type == kTypeCountedBody && h6 > 0) {
        m_bodyRemaining = h6;
        m_state = State::CountedBody;
    } else if (type == kTypeCountedBody) {
        // finishFrame() returns to Header, so DropOne and its deadline must be set after it; a
        // byte arriving before kEmptyBodyStrayMs is dropped.
        finishFrame(out);
        m_state = State::DropOne;
        m_deadlineMs = nowMs + kEmptyBodyStrayMs;
    } else {
        finishFrame(out);
    }
}

void FrameAssembler::textByte(quint8 byte, qint64 nowMs, std::vector<RxFrame>& out) {
    m_line.append(static_cast<char>(byte));
    m_deadlineMs = nowMs + kQuietGapMs;
    const qsizetype length = m_line.size();
    if (length == kLineEndAt && byte == kLf) {
        m_line.append(kCr);
        finishFrameWithLine(out);
        // The character after the LF is read and dropped.
        m_state = State::DropOne;
        return;
    }
    if (length == kLineEndAt && byte == kCr) {
        finishFrameWithLine(out);
        return;
    }
    // Past ten characters a ",," anywhere ends the line: after "A,,BCDEFGH" the next byte finishes
    // it.
    if (length >= kMaxTextLength ||
        (length > kDoubleCommaAfter && m_line.contains(QByteArrayView(",,")))) {
        finishFrameWithLine(out);
    }
}

void FrameAssembler::finishFrameWithLine(std::vector<RxFrame>& out) {
    // The frame goes out either way; without '>' in sixth place the line is not kept and the
    // rejection is counted.
    if (m_line.size() >= 6 && m_line.at(5) == kAcceptMark) {
        m_frame.text = m_line;
        m_frame.textAccepted = true;
    } else {
        ++m_drops.linesRejected;
    }
    m_line.clear();
    finishFrame(out);
}

void FrameAssembler::finishFrame(std::vector<RxFrame>& out) {
    out.push_back(std::move(m_frame));
    m_frame = RxFrame{};
    m_line.clear();
    m_bodyRemaining = 0;
    waitForHeader();
}

void FrameAssembler::waitForHeader() {
    m_state = State::Header;
    m_header.clear();
}

} // namespace mapvale
