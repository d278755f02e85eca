/*
 * Splits the byte stream of a console line into frames and turns them into readable text.
 * ConsoleFrameParser is a state machine that takes one byte at a time. kStart opens a 7-byte
 * command, which may be followed by a fixed-length text. kDle opens an interface command that runs
 * up to a CR. kEsc is a frame of one byte on its own. Any other bytes gather into an Unknown frame
 * until a byte that starts a frame arrives. feed() first gives out a frame that has been quiet for
 * kQuietGapMs, and only then takes the new bytes. finish() hands the frame out and returns the
 * parser to Idle.
 */
#include "sim/ConsoleFrames.h"

namespace mapvale::sim {

namespace {

constexpr quint8 kStart = 0x01;
constexpr quint8 kDle = 0x10;
constexpr quint8 kEsc = 0x1B;
constexpr quint8 kCr = 0x0D;
constexpr quint8 kLf = 0x0A;

constexpr int kCommandLength = 7;
constexpr quint8 kTrailer4410 = 0x40;
constexpr quint8 kTrailer5510 = 0xFF;
constexpr int kText4410Length = 64;
constexpr int kText5510Length = 256;

// Only these three bytes open a frame, and inside a run of unknown bytes they end that run.
bool startsFrame(quint8 byte) {
    return byte == kStart || byte == kDle || byte == kEsc;
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Text as the operator typed it, with the padding at the end left off.
QString printable(const QByteArray& text) {
    // Bytes below 0x20 and 0x7F become '.', and every other byte becomes the character with the
    // same code. Only trailing spaces are removed.
    QString out;
    for (const char c : text) {
        const auto byte = static_cast<quint8>(c);
        out += (byte >= 0x20 && byte != 0x7F) ? QChar(static_cast<char16_t>(byte)) : QChar(u'.');
    }
    while (out.endsWith(u' '))
        out.chop(1);
    return out;
}

} // namespace

QString commandName(quint8 code, quint8 parameter) {
    switch (code) {
    case ConsoleCode::InterrogateStatus:
        return QStringLiteral("interrogate status");
    case ConsoleCode::SelectCall:
        return QStringLiteral("select call");
    case ConsoleCode::HornHonk:
        return QStringLiteral("horn honk");
    case ConsoleCode::TextMessage:
        return QStringLiteral("text");
    case ConsoleCode::PollGpsPosition:
        return QStringLiteral("poll GPS position");
    case ConsoleCode::StunOrEnable:
        // A parameter of 1 shows as "stun" and 0 as "enable"; any other value is shown as a
        // number.
        return parameter == 1   ? QStringLiteral("stun")
               : parameter == 0 ? QStringLiteral("enable")
                                : QStringLiteral("stun/enable parameter %1").arg(parameter);
    default:
        // An unlisted code is shown as two uppercase hex digits, for example 0x0a shows as "code
        // 0A".
        return QStringLiteral("code %1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    }
}

QString kindName(ConsoleFrame::Kind kind) {
    switch (kind) {
    case ConsoleFrame::Kind::Command:
        return QStringLiteral("command");
    case ConsoleFrame::Kind::Text4410:
        return QStringLiteral("text4410");
    case ConsoleFrame::Kind::Text5510:
        return QStringLiteral("text5510");
    case ConsoleFrame::Kind::InterfaceCommand:
        return QStringLiteral("interface");
    case ConsoleFrame::Kind::Escape:
        return QStringLiteral("escape");
    case ConsoleFrame::Kind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString describe(const ConsoleFrame& frame) {
    const QString unitPart =
        QStringLiteral("console %1  unit %2").arg(frame.consoleNumber()).arg(frame.unit);
    switch (frame.kind) {
    case ConsoleFrame::Kind::Command:
        return QStringLiteral("command  %1  %2  [%3]")
            .arg(unitPart, commandName(frame.code, frame.parameter), hex(frame.bytes));
    case ConsoleFrame::Kind::Text4410:
    case ConsoleFrame::Kind::Text5510:
        return QStringLiteral("%1  %2  \"%3\"  [%4 ...]")
            .arg(kindName(frame.kind), unitPart, printable(frame.text),
                 hex(frame.bytes.left(kCommandLength)));
    case ConsoleFrame::Kind::InterfaceCommand:
        return QStringLiteral("interface  %1  (%2)")
            .arg(QString::fromLatin1(frame.text),
                 frame.lfCr ? QStringLiteral("LF CR") : QStringLiteral("CR"));
    case ConsoleFrame::Kind::Escape:
        return QStringLiteral("interface  ESC");
    case ConsoleFrame::Kind::Unknown:
        break;
    }
    return QStringLiteral("unknown  [%1]").arg(hex(frame.bytes));
}

std::vector<ConsoleFrame> ConsoleFrameParser::feed(QByteArrayView bytes, qint64 nowMs) {
    // The expiry check runs before any new byte is taken. A frame left open across a quiet gap is
    // therefore given out on its own, rather than joined to the bytes that follow.
    std::vector<ConsoleFrame> out = expire(nowMs);
    for (const char byte : bytes)
        takeByte(static_cast<quint8>(byte), nowMs, out);
    return out;
}

std::vector<ConsoleFrame> ConsoleFrameParser::expire(qint64 nowMs) {
    std::vector<ConsoleFrame> out;
    const std::optional<qint64> due = deadline();
    if (due && nowMs >= *due)
        finish(ConsoleFrame::Kind::Unknown, out);
    return out;
}

std::optional<qint64> ConsoleFrameParser::deadline() const {
    // In Idle no frame is open, so nothing can time out. In any other state the quiet gap counts
    // from the last byte taken.
    if (m_state == State::Idle)
        return std::nullopt;
    return m_lastByteMs + kQuietGapMs;
}

void ConsoleFrameParser::begin(quint8 byte, qint64 nowMs, std::vector<ConsoleFrame>& out) {
    // Starting a fresh frame drops anything left from an earlier one. firstByteMs and atMs both
    // begin at this byte's arrival.
    m_frame = ConsoleFrame{};
    m_frame.firstByteMs = nowMs;
    m_frame.atMs = nowMs;
    m_frame.bytes.append(static_cast<char>(byte));
    switch (byte) {
    case kStart:
        m_state = State::Command;
        break;
    case kDle:
        m_state = State::Interface;
        break;
    case kEsc:
        // An escape is complete in one byte, so it is given out at once and finish() returns the
        // parser to Idle.
        finish(ConsoleFrame::Kind::Escape, out);
        break;
    default:
        // This branch is reached only from Idle, by a byte that starts no frame.
        m_state = State::Unknown;
        break;
    }
}

void ConsoleFrameParser::takeByte(quint8 byte, qint64 nowMs, std::vector<ConsoleFrame>& out) {
    // The previous byte's time is kept so that an unknown run cut short by a start byte ends at
    // its own last byte. Without it, the run would end at the time of the byte that cut it.
    const qint64 previousMs = m_lastByteMs;
    m_lastByteMs = nowMs;
    // atMs always follows the newest byte, so a finished frame carries the time of its last byte.
    m_frame.atMs = nowMs;
    switch (m_state) {
    case State::Idle:
        begin(byte, nowMs, out);
        return;
    case State::Unknown:
        if (startsFrame(byte)) {
            m_frame.atMs = previousMs;
            finish(ConsoleFrame::Kind::Unknown, out);
            begin(byte, nowMs, out);
        } else {
            m_frame.bytes.append(static_cast<char>(byte));
        }
        return;
    case State::Command:
        m_frame.bytes.append(static_cast<char>(byte));
        // In the command state every byte counts, start bytes included, until the frame holds 7
        // bytes.
        if (m_frame.bytes.size() < kCommandLength)
            return;
        {
            const auto at = [this](int i) { return static_cast<quint8>(m_frame.bytes.at(i)); };
            m_frame.consoleByte = at(1);
            // The unit is big-endian: bytes 0x12 and 0x34 give unit 0x1234.
            m_frame.unit = static_cast<quint16>(at(2) << 8 | at(3));
            m_frame.code = at(4);
            m_frame.parameter = at(5);
            m_frame.trailer = at(6);
        }
        if (m_frame.trailer == kTrailer4410 || m_frame.trailer == kTrailer5510) {
            // One trailer value leads to a 64-byte text and the other to a 256-byte text. Any
            // other trailer ends the frame as a plain command.
            m_textRemaining = m_frame.trailer == kTrailer4410 ? kText4410Length : kText5510Length;
            m_state = State::Text;
        } else {
            finish(ConsoleFrame::Kind::Command, out);
        }
        return;
    case State::Text:
        m_frame.bytes.append(static_cast<char>(byte));
        m_frame.text.append(static_cast<char>(byte));
        // There is no terminator: the frame ends on the byte that brings the count to zero.
        if (--m_textRemaining == 0) {
            finish(m_frame.trailer == kTrailer4410 ? ConsoleFrame::Kind::Text4410
                                                   : ConsoleFrame::Kind::Text5510,
                   out);
        }
        return;
    case State::Interface:
        m_frame.bytes.append(static_cast<char>(byte));
        if (byte == kCr) {
            // The leading DLE and the closing CR are dropped. For example, DLE 'A' 'B' LF CR gives
            // the text "AB" with lfCr set.
            QByteArray text = m_frame.bytes.mid(1, m_frame.bytes.size() - 2);
            m_frame.lfCr = text.endsWith(static_cast<char>(kLf));
            if (m_frame.lfCr)
                text.chop(1);
            m_frame.text = text;
            finish(ConsoleFrame::Kind::InterfaceCommand, out);
        } else if (m_frame.bytes.size() > kMaxInterfaceCommandLength + 3) {
            // With no CR by this length, the bytes already gathered stay, and the frame keeps
            // growing as unknown bytes until a start byte arrives or the line goes quiet.
            m_state = State::Unknown;
        }
        return;
    }
}

void ConsoleFrameParser::finish(ConsoleFrame::Kind kind, std::vector<ConsoleFrame>& out) {
    // An unknown frame keeps only its bytes and times; any unit, code or text parsed from a
    // cut-short frame is dropped.
    if (kind == ConsoleFrame::Kind::Unknown) {
        // Only the bytes are meaningful in a record of unknown bytes.
        ConsoleFrame unknown;
        unknown.bytes = m_frame.bytes;
        unknown.firstByteMs = m_frame.firstByteMs;
        unknown.atMs = m_frame.atMs;
        m_frame = std::move(unknown);
    }
    m_frame.kind = kind;
    out.push_back(std::move(m_frame));
    // m_frame is reset after the move so no moved-from state is left in it. m_textRemaining is
    // zeroed so no text count carries over into the next frame.
    m_frame = ConsoleFrame{};
    m_state = State::Idle;
    m_textRemaining = 0;
}

} // namespace mapvale::sim
