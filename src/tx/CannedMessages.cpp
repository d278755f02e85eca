/*
 * Reads the canned messages from the settings and wraps one message into a fixed number of
 * fixed-width lines. ReadCannedMessages() keeps only the non-blank entries. For a positive
 * lineCount, CannedMessageLines() returns exactly that many lines, padding with empty ones.
 */
#include "tx/CannedMessages.h"

#include "config/SettingsStore.h"

namespace mapvale {

QStringList ReadCannedMessages(const SettingsStore& store) {
    QStringList messages;
    // Blank entries are skipped, so the list can be shorter and later messages move up. Each kept
    // text is stored untrimmed.
    for (int n = 1; n <= kCannedMessageCount; ++n) {
        const QString text = store.GetSetting(QStringLiteral("CannedMsgs"),
                                              QStringLiteral("Message%1").arg(n), QString());
        if (!text.trimmed().isEmpty())
            messages.append(text);
    }
    return messages;
}

QStringList CannedMessageLines(const QString& text, int lineCount, int lineLength) {
    QStringList lines;
    if (lineCount <= 0)
        return lines;
    QString current;
    auto finishLine = [&] {
        lines.append(current);
        current.clear();
    };
    const QStringList words =
        text.normalized(QString::NormalizationForm_C).simplified().split(u' ', Qt::SkipEmptyParts);
    for (QString word : words) {
        if (lineLength <= 0)
            break;
        // The word goes after a blank on this line, or starts the next one.
        if (!current.isEmpty() && current.size() + 1 + word.size() > lineLength)
            finishLine();
        else if (!current.isEmpty())
            current.append(u' ');
        // A word longer than the room left is split across lines. Example: with lineLength 4,
        // "abcdefghij" gives "abcd" and "efgh" and leaves "ij" as the current line.
        while (word.size() > lineLength - current.size()) {
            const qsizetype room = lineLength - current.size();
            current.append(word.left(room));
            word.remove(0, room);
            finishLine();
        }
        current.append(word);
        if (lines.size() >= lineCount)
            break;
    }
    if (!current.isEmpty() && lines.size() < lineCount)
        lines.append(current);
    // Splitting can run past lineCount before the check in the loop. Example: with lineCount 1,
    // the example above yields "abcd" and "efgh", and "efgh" is dropped here.
    while (lines.size() > lineCount)
        lines.removeLast();
    while (lines.size() < lineCount)
        lines.append(QString());
    return lines;
}

} // namespace mapvale
