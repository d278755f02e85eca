#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace mapvale {

// A settings file that is not INI text (a hand edit gone wrong, another
// program's file, a disk fault) would be rewritten lossily by the first save:
// bytes that are not UTF-8 come back as U+FFFD, lines that are no setting
// vanish. Before anything writes to it, such a file is copied aside byte for
// byte, with the time in the copy's name, so that nothing in it is lost.

// True for INI text: UTF-8 without NUL bytes, every line blank, a comment
// (";" or "#"), a "[section]" or a "key=value".
bool isIniText(const QByteArray& contents);

// Copies the file at path aside when it exists and is not INI text; the
// copy is "<path>.unreadable-<yyyyMMdd-HHmmss>" (with "-2", "-3", ... when
// that exists). Returns the copy's path; none when the file is fine, absent,
// or the copy failed (the reason then in *error).
std::optional<QString> setAsideUnreadableSettings(const QString& path, const QDateTime& now,
                                                  QString* error = nullptr);

// What the operator is told once about the copy.
QString unreadableSettingsMessage(const QString& path, const QString& copy);

} // namespace mapvale
