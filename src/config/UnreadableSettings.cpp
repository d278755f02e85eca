/*
 * Decides whether a settings file's bytes are INI-shaped text and, when they are not, copies them
 * unchanged to a new timestamped file beside it. setAsideUnreadableSettings reads the whole file,
 * asks isIniText, picks the first free copy name and writes the copy as a new file only.
 * unreadableSettingsMessage words the outcome for the operator.
 */
#include "config/UnreadableSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace mapvale {

bool isIniText(const QByteArray& contents) {
    if (contents.contains('\0'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(contents);
    // Any invalid UTF-8 sequence sets the decoder's error flag, so one bad byte marks the whole
    // file as unreadable.
    if (utf8.hasError())
        return false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']'))
            continue;
        // The '=' must come after at least one character; a line that starts with '=' has index 0
        // and is rejected.
        if (line.indexOf(u'=') > 0)
            continue;
        return false;
    }
    return true;
}

std::optional<QString> setAsideUnreadableSettings(const QString& path, const QDateTime& now,
                                                  QString* error) {
    QFile file(path);
    // A missing file, a directory or a file that cannot be opened returns nothing, just as a
    // readable INI file does.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray contents = file.readAll();
    file.close();
    if (isIniText(contents))
        return std::nullopt;
    const QString base =
        path + QStringLiteral(".unreadable-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = base;
    // If the timestamped name exists, "-2" is appended, then "-3", and so on until a free name is
    // found. NewOnly below still refuses a name that appears in the meantime.
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = base + QStringLiteral("-%1").arg(n);
    QFile out(copy);
    // A new file of the owner's alone: the settings hold a password's hash.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        out.write(contents) != contents.size() || !out.flush()) {
        // The error text is stored only when the caller passed a pointer.
        if (error)
            *error = out.errorString();
        out.close();
        QFile::remove(copy);
        return std::nullopt;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return copy;
}

QString unreadableSettingsMessage(const QString& path, const QString& copy) {
    return QStringLiteral("The settings file %1 could not be read as settings.\r\nIt was kept "
                          "unchanged as %2; the console starts with what it could read.")
        .arg(path, copy);
}

} // namespace mapvale
