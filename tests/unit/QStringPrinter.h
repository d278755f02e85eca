#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Lets GoogleTest show QString and QStringList values in its failure
// messages as quoted text, with control characters escaped.
static inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"';
    for (const QChar c : text) {
        if (c == u'\n')
            *os << "\\n";
        else if (c == u'\r')
            *os << "\\r";
        else if (c.unicode() < 0x20)
            *os << "\\x" << std::hex << static_cast<unsigned>(c.unicode()) << std::dec;
        else
            *os << QString(c).toStdString();
    }
    *os << '"';
}

static inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(list.at(i), os);
    }
    *os << '}';
}
