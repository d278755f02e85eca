/*
 * Converts upper-case hexadecimal texts to decimal strings. digitValue reads one character, taking
 * decimal digits directly and passing letters to HexDigitValue. The two- and four-digit converters
 * combine those values with the high digit first.
 */
#include "tx/Hex.h"

namespace mapvale {

namespace {

bool isDecimalDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// One digit character to its value: decimal digits as themselves, the rest
// through HexDigitValue.
std::optional<int> digitValue(QChar c) {
    if (isDecimalDigit(c))
        return c.unicode() - u'0';
    return HexDigitValue(QStringView(&c, 1));
}

} // namespace

std::optional<int> HexDigitValue(QStringView digit) {
    // An empty text gives 0, not a missing value.
    if (digit.isEmpty())
        return 0;
    if (digit.size() == 1 && digit.front() >= u'A' && digit.front() <= u'F')
        return digit.front().unicode() - u'A' + 10;
    // A longer text must be all decimal digits, and one too large for an int fails toInt and gives
    // no value.
    for (QChar c : digit) {
        if (!isDecimalDigit(c))
            return std::nullopt;
    }
    bool ok = false;
    const int value = digit.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString HexToDec2(QStringView hex) {
    if (hex.isEmpty())
        return QStringLiteral("0");
    const std::optional<int> low = digitValue(hex.back());
    // high starts at 0, so a one-character text converts as its low digit alone. For example, "A8"
    // gives 10 × 16 + 8 = 168.
    std::optional<int> high = 0;
    if (hex.size() == 2)
        high = digitValue(hex.front());
    // An invalid character in either digit gives an empty text.
    if (!low || !high)
        return {};
    return QString::number(*high * 16 + *low);
}

QString HexToDec4(QStringView hex) {
    if (hex.size() != 4)
        return {};
    int value = 0;
    for (QChar c : hex) {
        const std::optional<int> digit = digitValue(c);
        if (!digit)
            return {};
        // For example, "0012" is worked as ((0×16+0)×16+1)×16+2, which gives 18.
        value = value * 16 + *digit;
    }
    return QString::number(value);
}

QString DecToHexDigit(const QString& decimal) {
    // Only the exact texts "10" to "15"; "010" or "16" pass unchanged.
    if (decimal.size() == 2 && decimal[0] == u'1' && decimal[1] >= u'0' && decimal[1] <= u'5')
        return QString(QChar(u'A' + (decimal[1].unicode() - u'0')));
    return decimal;
}

} // namespace mapvale
