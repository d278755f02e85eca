#pragma once

#include <QString>
#include <QStringList>

namespace mapvale {

class SettingsStore;

// Canned messages for the 4410 text dialog: up to ten stock texts the
// operator picks with F2 instead of typing. They are the values "Message1" to
// "Message10" of section "CannedMsgs" in the settings store; nothing in the
// console writes them, so a site that wants them puts them there.

inline constexpr int kCannedMessageCount = 10;

// The stored messages in key order, leaving out absent and blank ones: an
// empty list when none is stored.
QStringList ReadCannedMessages(const SettingsStore& store);

// A canned text laid out on the terminal's lines: words are kept whole and
// wrapped onto the next line when they do not fit, a word longer than a line
// is cut across lines, and what does not fit on lineCount lines is dropped.
// Always lineCount lines, each at most lineLength characters; unused lines
// are empty.
//
//   "Return to base at once please", 4 lines of 16
//     -> "Return to base", "at once please", "", ""
QStringList CannedMessageLines(const QString& text, int lineCount, int lineLength);

} // namespace mapvale
