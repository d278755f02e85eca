/*
 * Builds sort keys from the board's cell text: a single number from a date and time pair, and a
 * heading with a speed from a speed cell. Each returns nothing when the text does not have the
 * expected layout, and the caller can use that to fall back to sorting by text.
 */
#include "board/BoardSortKeys.h"

#include <QStringList>

namespace mapvale {

namespace {

// The number of two decimal digits at text[at], or -1.
int twoDigits(const QString& text, qsizetype at) {
    if (at + 1 >= text.size() || !text.at(at).isDigit() || !text.at(at + 1).isDigit())
        return -1;
    return text.at(at).digitValue() * 10 + text.at(at + 1).digitValue();
}

// Three two-digit numbers separated by the given character.
bool threeNumbers(const QString& text, QChar separator, int (&out)[3]) {
    const QString trimmed = text.trimmed();
    // Only the exact layout "NN?NN?NN" after trimming is accepted, with the separator in positions
    // 2 and 5.
    if (trimmed.size() != 8 || trimmed.at(2) != separator || trimmed.at(5) != separator)
        return false;
    for (int i = 0; i < 3; ++i) {
        out[i] = twoDigits(trimmed, i * 3);
        if (out[i] < 0)
            return false;
    }
    return true;
}

} // namespace

std::optional<qint64> boardMomentKey(const QString& date, const QString& time) {
    int mdy[3];
    int hms[3];
    if (!threeNumbers(date, u'/', mdy) || !threeNumbers(time, u':', hms))
        return std::nullopt;
    // Two-digit years below 80 are taken as 20xx and the rest as 19xx.
    const qint64 year = mdy[2] < 80 ? 2000 + mdy[2] : 1900 + mdy[2];
    qint64 key = year;
    // Each part is packed as two decimal digits: "03/07/24" with "14:05:09" gives 20240307140509,
    // which orders by date and time.
    for (const int part : {mdy[0], mdy[1], hms[0], hms[1], hms[2]})
        key = key * 100 + part;
    return key;
}

std::optional<BoardSpeedKey> boardSpeedKey(const QString& cell) {
    static const QStringList kPoints = {
        QStringLiteral("N"), QStringLiteral("NE"), QStringLiteral("E"), QStringLiteral("SE"),
        QStringLiteral("S"), QStringLiteral("SW"), QStringLiteral("W"), QStringLiteral("NW")};
    const QString text = cell.trimmed();
    qsizetype letters = 0;
    // A leading run of letters is read as the compass point: "ne 45" gives heading 1 and speed 45.
    while (letters < text.size() && text.at(letters).isLetter())
        ++letters;
    BoardSpeedKey key;
    if (letters > 0) {
        key.heading = static_cast<int>(kPoints.indexOf(text.left(letters).toUpper()));
        // A letter prefix that is not one of the eight points makes the whole cell unusable.
        if (key.heading < 0)
            return std::nullopt;
    }
    bool ok = false;
    key.speed = text.mid(letters).trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return key;
}

} // namespace mapvale
