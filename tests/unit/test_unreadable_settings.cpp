/*
 * Checks how a settings file is judged to be readable INI text and how an unreadable one is copied
 * aside. isIniText gets a table of byte contents with the expected verdict.
 * setAsideUnreadableSettings runs on one temporary path that is first missing, then holds garbage,
 * then holds valid text, and it returns the copy's path only when it made a copy.
 */
#include "config/UnreadableSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

TEST(UnreadableSettings, IniTextIsToldFromAnythingElse) {
    // Accepted contents include an empty file, comment lines, CRLF endings, spaces around = and
    // UTF-8 values. A byte that is not UTF-8, a NUL, a line without =, or an empty key each fail.
    // The NUL case passes its length, 22, so the bytes after the zero are kept.
    const struct {
        const char* name;
        QByteArray contents;
        bool ini;
    } cases[] = {
        {"empty", QByteArray(), true},
        {"as written",
         "[Settings]\nComPort=3\nBuad1=\"9600,n,8,1\"\n\n[Options]\nDebugEnabled=True\n", true},
        {"comments and CRLF", "; hand made\r\n# too\r\n[Settings]\r\nComPort = 2\r\n", true},
        {"UTF-8 value", "[TolvanIO]\nInput1=Tür offen\n", true},
        {"Latin-1 byte", "[TolvanIO]\nInput1=T\xfcr\n", false},
        {"NUL byte", QByteArray("[Settings]\nComPort=1\0\n", 22), false},
        {"line that is no setting", "[Settings]\nComPort 1\n", false},
        {"binary",
         "\x7f"
         "ELF\x02\x01\x01",
         false},
        {"key missing", "[Settings]\n=1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isIniText(c.contents), c.ini);
    }
}

TEST(UnreadableSettings, UnreadableFileIsCopiedByteForByteWithTheTimeInItsName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // A fixed time gives the copy a known name: .unreadable- followed by the time as
    // yyyyMMdd-hhmmss.
    const QDateTime at(QDate(2026, 12, 13), QTime(4, 5, 6));
    EXPECT_FALSE(setAsideUnreadableSettings(path, at)); // absent: nothing to keep

    const QByteArray garbage("\xff\xfe\x00 [Settings]\nComPort=1\n\x80", 26);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    const auto first = setAsideUnreadableSettings(path, at);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, path + QStringLiteral(".unreadable-20261213-040506"));
    const auto second = setAsideUnreadableSettings(path, at);
    ASSERT_TRUE(second);
    // A second copy made at the same time gets -2 appended instead of overwriting the first.
    EXPECT_EQ(*second, *first + QStringLiteral("-2"));
    // The original keeps its bytes, because setting aside copies the file and does not move it.
    for (const QString& copy : {*first, *second, path}) {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), garbage);
    }
    // Neither group nor others may read the copy.
    EXPECT_EQ(QFile(*first).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());

    // A readable file is left alone.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Settings]\nComPort=1\n");
    }
    EXPECT_FALSE(setAsideUnreadableSettings(path, at));
}

} // namespace
