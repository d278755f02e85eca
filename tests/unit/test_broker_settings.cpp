// Where the broker password comes from: a file of its own, readable by this
// user alone, never the settings file.

#include "broker/BrokerSettings.h"
#include "config/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mapvale {
namespace {

// Fixture that gives each test a fresh temporary directory holding both the settings file and any
// password files, so a relative PasswordFile name resolves against the directory the settings file
// sits in.
class BrokerPasswordTest : public ::testing::Test {
protected:
    // A fatal assertion here ends the test before any file is written when the temporary directory
    // could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Rewrites settings.ini from scratch on every call (Truncate), so one test can load several
    // configurations in turn; each file starts with a [Broker] section and Username=desk-2, then
    // the caller's lines, which must end in a newline to stay separate keys.
    BrokerSettings load(const QString& brokerLines) {
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QFile settings(path);
        EXPECT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QStringLiteral("[Broker]\nUsername=desk-2\n%1").arg(brokerLines).toUtf8());
        settings.close();
        return BrokerSettings::load(*SettingsStore::openFile(path));
    }
    // Writes the bytes verbatim, then sets the mode the loader will check, and returns the full
    // path.
    QString writeSecret(const QString& name, const QByteArray& content,
                        QFileDevice::Permissions permissions) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    }

    QTemporaryDir dir;
    // Read and write for the owner only, the mode a password file must have; adding ReadGroup to
    // it gives the refused case.
    static constexpr QFileDevice::Permissions kOwnerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner;
};

TEST_F(BrokerPasswordTest, ComesFromAnOwnerOnlyFileNamedBesideTheSettings) {
    // The content has a CRLF and a second line: only the first line counts as the password,
    // without its line ending and with its inner spaces kept.
    writeSecret(QStringLiteral("pw"), "s3cret with spaces\r\nsecond line\n", kOwnerOnly);
    const BrokerSettings relative = load(QStringLiteral("PasswordFile=pw\n"));
    EXPECT_TRUE(relative.problem.isEmpty()) << relative.problem.toStdString();
    EXPECT_EQ(relative.password, QStringLiteral("s3cret with spaces"));
    // The file is reported as a full path inside the temporary directory even though the setting
    // named it relatively.
    EXPECT_EQ(relative.passwordFile, dir.filePath(QStringLiteral("pw")));

    const BrokerSettings absolute =
        load(QStringLiteral("PasswordFile=%1\n").arg(dir.filePath(QStringLiteral("pw"))));
    EXPECT_EQ(absolute.password, QStringLiteral("s3cret with spaces"));

    // No account at all is no problem.
    const BrokerSettings none = load({});
    EXPECT_TRUE(none.problem.isEmpty());
    EXPECT_TRUE(none.password.isEmpty());
}

TEST_F(BrokerPasswordTest, IsRefusedInTheSettingsFileAndFromAFileOthersCanRead) {
    writeSecret(QStringLiteral("shared"), "s3cret\n", kOwnerOnly | QFileDevice::ReadGroup);
    writeSecret(QStringLiteral("empty"), "\n", kOwnerOnly);
    // Each case pairs settings lines with a fragment the problem text must contain. A Password key
    // in the settings file is refused and points to Broker/PasswordFile even when a PasswordFile
    // is also given; a group-readable file asks for chmod 600; an absent file is "not there"; a
    // file holding only a newline "is empty".
    const struct {
        const char* lines;
        const char* problemSays;
    } cases[] = {
        {"Password=s3cret\n", "Broker/PasswordFile"},
        {"Password=s3cret\nPasswordFile=empty\n", "Broker/PasswordFile"},
        {"PasswordFile=shared\n", "chmod 600"},
        {"PasswordFile=missing\n", "not there"},
        {"PasswordFile=empty\n", "is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const BrokerSettings settings = load(QString::fromLatin1(c.lines));
        EXPECT_TRUE(settings.problem.contains(QLatin1String(c.problemSays)))
            << settings.problem.toStdString();
        EXPECT_TRUE(settings.password.isEmpty());
        // Whatever the refusal, the problem text must never echo the password itself.
        EXPECT_FALSE(settings.problem.contains(QStringLiteral("s3cret")));
    }
}

// The rules of the link: defaults when absent, and a value that cannot
// be read or is out of its range keeps its default rather than meaning 0.
TEST_F(BrokerPasswordTest, TheLinksRulesHaveDefaultsAndRanges) {
    const BrokerSettings defaults = load({});
    EXPECT_EQ(defaults.requestMaxAgeSeconds, 30);
    EXPECT_EQ(defaults.remoteQueueShare, 25);
    EXPECT_TRUE(defaults.remoteRawFrames.isEmpty());
    EXPECT_EQ(defaults.maxMessageKiB, 256);
    EXPECT_EQ(defaults.replyTimeoutSeconds, 10);

    const BrokerSettings set =
        load(QStringLiteral("RequestMaxAgeSeconds=5\nRemoteQueueShare=3\nRemoteRawFrames=desk-2, "
                            "desk-9,\nMaxMessageKiB=1024\nReplyTimeoutSeconds=2\n"));
    EXPECT_EQ(set.requestMaxAgeSeconds, 5);
    EXPECT_EQ(set.remoteQueueShare, 3);
    // The list is split on commas with blanks trimmed, and the empty entry after the trailing
    // comma is dropped.
    EXPECT_EQ(set.remoteRawFrames,
              (QStringList{QStringLiteral("desk-2"), QStringLiteral("desk-9")}));
    EXPECT_EQ(set.maxMessageKiB, 1024);
    EXPECT_EQ(set.replyTimeoutSeconds, 2);

    // 0, 1 and -4 lie outside their ranges and "many" is no number; each keeps the default checked
    // above instead of becoming 0.
    const BrokerSettings bad =
        load(QStringLiteral("RequestMaxAgeSeconds=0\nRemoteQueueShare=many\nMaxMessageKiB=1\n"
                            "ReplyTimeoutSeconds=-4\n"));
    EXPECT_EQ(bad.requestMaxAgeSeconds, 30);
    EXPECT_EQ(bad.remoteQueueShare, 25);
    EXPECT_EQ(bad.maxMessageKiB, 256);
    EXPECT_EQ(bad.replyTimeoutSeconds, 10);
}

} // namespace
} // namespace mapvale
