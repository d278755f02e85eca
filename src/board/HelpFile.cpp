/*
 * Finds one topic of the help file and returns its lines. The text is given LF line ends and split
 * into lines. The first line that isTopicLine accepts for the key is located, and the lines after
 * it are collected until a line that starts with "~". readTopic only adds reading the file as
 * UTF-8.
 */
#include "board/HelpFile.h"

#include <QFile>

namespace mapvale {

namespace {

bool canBelongToKey(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

} // namespace

bool HelpFile::isTopicLine(QStringView line, QStringView key) {
    if (key.isEmpty() || !line.startsWith(key))
        return false;
    // With the key "~COMM", the line "~COMM_BAUD" fails because "_" can belong to a key, while
    // "~COMM" alone or "~COMM title" passes.
    return line.size() == key.size() || !canBelongToKey(line.at(key.size()));
}

QStringList HelpFile::topicLines(const QString& fileText, const QString& key) {
    // A file written on Windows ends its lines in CR LF.
    QString text = fileText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(u'\n');
    // A final line end does not start one more (empty) line.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();

    QStringList topic;
    qsizetype i = 0;
    while (i < lines.size() && !isTopicLine(lines.at(i), key))
        ++i;
    if (i == lines.size())
        return topic;
    for (++i; i < lines.size() && !lines.at(i).startsWith(u'~'); ++i)
        topic.append(lines.at(i));
    return topic;
}

QStringList HelpFile::readTopic(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return topicLines(QString::fromUtf8(file.readAll()), key);
}

QString HelpFile::caption(const QString& key) {
    return QStringLiteral("Mapvale Help:   ") + key.mid(1);
}

} // namespace mapvale
