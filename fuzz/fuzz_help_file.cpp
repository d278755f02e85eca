// Fuzz target: any help file and any topic key, through the help file
// reader as the help window uses it. The first line of the input is the key
// (whatever bytes it holds), the rest is the file's content. Reading must
// never crash, and a topic handed back must be one the file really has: its
// key's topic line is in the file, and none of its lines starts a topic.

#include "board/HelpFile.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QString key = QString::fromUtf8(lineEnd < 0 ? input : input.left(lineEnd));
    // As HelpFile::readTopic reads the file.
    const QString fileText = QString::fromUtf8(lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1));

    const QStringList topic = mapvale::HelpFile::topicLines(fileText, key);
    for (const QString& line : topic) {
        if (line.startsWith(u'~') || line.contains(u'\n'))
            __builtin_trap();
    }
    if (!topic.isEmpty()) {
        // The key's topic line starts the file or follows a line end.
        if (key.isEmpty() || !(fileText.startsWith(key) || fileText.contains(u'\n' + key)))
            __builtin_trap();
    }
    if (mapvale::HelpFile::caption(key) != QStringLiteral("Mapvale Help:   ") + key.mid(1))
        __builtin_trap();
    return 0;
}
