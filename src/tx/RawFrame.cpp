/*
 * Turns up to six operator-typed hex boxes into a frame: BuildRawFrame checks the box count, puts
 * kFrameStartByte first, then runs each box through boxByte, which trims, upper-cases and checks
 * the digits before HexToDec2 converts them. The first bad box, or too many boxes, gives a result
 * with only the refusal text set and an empty frame.
 */
#include "tx/RawFrame.h"

#include "tx/Frames.h"
#include "tx/Hex.h"

#include <optional>

namespace mapvale {

namespace {

bool isHexDigit(QChar c) {
    // Only upper-case letters are tested, because boxByte upper-cases the box before calling this.
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

std::optional<char> boxByte(const QString& box) {
    const QString digits = box.trimmed().toUpper();
    if (digits.size() > 2)
        return std::nullopt;
    for (QChar c : digits) {
        if (!isHexDigit(c))
            return std::nullopt;
    }
    return static_cast<char>(HexToDec2(digits).toInt());
}

RawFrameResult refusedFrame(const QString& message) {
    RawFrameResult result;
    result.refusal = message;
    return result;
}

} // namespace

RawFrameResult BuildRawFrame(const QStringList& boxes) {
    if (boxes.size() > kRawFrameBoxCount)
        return refusedFrame(QStringLiteral("A Raw Frame Has %1 Bytes").arg(kRawFrameBoxCount));
    RawFrameResult result;
    result.frame.append(kFrameStartByte);
    for (int i = 0; i < kRawFrameBoxCount; ++i) {
        // Boxes past the end of the list go in as empty strings, so a short list is treated like
        // one with trailing empty boxes.
        const std::optional<char> byte = boxByte(i < boxes.size() ? boxes[i] : QString());
        if (!byte)
            return refusedFrame(QStringLiteral("Byte %1 Is Not A Hexadecimal Value").arg(i + 1));
        result.frame.append(*byte);
    }
    return result;
}

} // namespace mapvale
