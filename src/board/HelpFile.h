#pragma once

#include <QString>
#include <QStringList>

namespace mapvale {

// The console's help file, "CONSOLE.HLP" beside the program: plain text in
// topics. A topic starts with a line that begins with its key, "~" and the
// topic name in capitals, digits and "_" ("~COMM_BAUD"); the rest of that
// line is not shown. The topic's text is every following line, empty ones
// included, up to the next line that starts with "~" or the end of the file.
// Lines before the first topic are never shown.
//
//   ~COMM_BAUD
//   The line to the interface unit always runs at 9600 baud.
//   ~COMM
//   ...
//
// A topic line names its key in full: "~COMM_BAUD" is not a topic line for
// "~COMM", so topics may come in any order. The key must be followed by the
// end of the line or by a character that cannot belong to a key.
class HelpFile {
public:
    // The lines of the first topic whose key is key, unchanged; empty when
    // the text has no such topic.
    static QStringList topicLines(const QString& fileText, const QString& key);
    // The same, read from a file; empty when it cannot be read.
    static QStringList readTopic(const QString& path, const QString& key);
    // Whether line is the topic line of key.
    static bool isTopicLine(QStringView line, QStringView key);
    // The help window's caption for key: "Mapvale Help:   " and the key
    // without its first character.
    static QString caption(const QString& key);
};

} // namespace mapvale
