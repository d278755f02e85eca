#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace mapvale {

// Upper-case hexadecimal conversions shared by the frame builders and the
// receive path. They work on the texts the console passes around ("1234",
// "A8", "C") and return decimal texts, as the vehicle IDs and header values
// are kept as decimal strings throughout the console.
//
// Only the digits 0 to 9 and the upper-case letters A to F are hexadecimal
// here. A text that holds anything else is not converted: the functions that
// return a decimal text return an empty string then (a converted value is
// never empty), HexDigitValue returns no value.

// "A" to "F" give 10 to 15; any other text that reads as a whole number gives
// that number ("7" gives 7, "12" gives 12); an empty text gives 0. Lower-case
// letters and other characters give no value.
std::optional<int> HexDigitValue(QStringView digit);

// One or two hexadecimal digits to the decimal text of their value: "8" gives
// "8", "18" gives "24", "A8" gives "168", an empty text "0". The last
// character is always the low digit; only a text of exactly two characters
// has a high digit, so "123" gives "3".
QString HexToDec2(QStringView hex);

// Exactly four hexadecimal digits, most significant first, to the decimal
// text of their value without leading zeros: "0012" gives "18", "FFFF" gives
// "65535", "0000" gives "0". Any other length gives an empty text.
QString HexToDec4(QStringView hex);

// "10" to "15" become "A" to "F"; every other text is returned unchanged.
QString DecToHexDigit(const QString& decimal);

} // namespace mapvale
