/*
 * Checks how help text is pulled out of a help file. topicLines cuts the body of one tilde-marked
 * topic from the whole text, isTopicLine decides whether a line opens a given topic, caption
 * builds a window title, and readTopic reads the text from disk. The tests first use strings in
 * memory, then the help file installed beside the program, whose topic lines must match the
 * console's keys one to one.
 */
#include "QStringPrinter.h"

#include "board/HelpFile.h"

#include <QFile>
#include <QRegularExpression>

#include <iterator>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Builds an expected topic from Latin-1 literals so each case fits in one brace list; an empty
// list of texts gives the empty QStringList that a missing topic returns.
QStringList lines(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromLatin1(text);
    return list;
}

TEST(HelpFile, TopicIsTheLinesUpToTheNextTopicOrTheEnd) {
    // The eight lines: ~GENERAL, first, ~STATUSLIST, second, (empty), third,
    // ~ABOUT, fourth.
    const QString file =
        QStringLiteral("~GENERAL\nfirst\n~STATUSLIST\nsecond\n\nthird\n~ABOUT\nfourth\n");
    // A body stops at the next line that opens any topic and keeps blank lines inside it, so
    // ~STATUSLIST yields three lines; neither ~MISSING nor a bare "~" opens a topic, and both give
    // an empty list.
    const struct {
        const char* key;
        QStringList expected;
    } cases[] = {
        {"~STATUSLIST", lines({"second", "", "third"})},
        {"~ABOUT", lines({"fourth"})},
        {"~GENERAL", lines({"first"})},
        {"~MISSING", {}},
        {"~", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(HelpFile::topicLines(file, QString::fromLatin1(c.key)), c.expected);
        // The same file written on Windows, and without a last line end.
        QString windows = file;
        // Each line end becomes CR LF while the expected lines stay the same, so no carriage
        // return may be left at the end of a body line.
        windows.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        EXPECT_EQ(HelpFile::topicLines(windows, QString::fromLatin1(c.key)), c.expected);
        // chopped(1) drops the final line end, so the last topic, ~ABOUT, must still end at the
        // end of the text.
        EXPECT_EQ(HelpFile::topicLines(file.chopped(1), QString::fromLatin1(c.key)), c.expected);
    }
}

TEST(HelpFile, TopicLineMustNameTheWholeKey) {
    // A longer key placed first is not taken for the shorter one.
    const QString file = QStringLiteral("intro line\n"
                                        "~COMM_BAUD\nbaud\n"
                                        "~COMMAND\ncommand\n"
                                        "~COMM  Communications setup\ncomm\n");
    // ~COMM_BAUD and ~COMMAND both begin with ~COMM and come earlier in the file, so a plain
    // prefix match would return "baud" here.
    EXPECT_EQ(HelpFile::topicLines(file, QStringLiteral("~COMM")), lines({"comm"}));
    EXPECT_EQ(HelpFile::topicLines(file, QStringLiteral("~COMM_BAUD")), lines({"baud"}));
    EXPECT_EQ(HelpFile::topicLines(file, QStringLiteral("~COMMAND")), lines({"command"}));

    // The line must start with the key, and the next character, if there is one, must be a blank,
    // a tab or a dash. An underscore, letter or digit after the key, a shorter key, or a leading
    // blank means another topic or none.
    const struct {
        const char* line;
        bool isTopic;
    } cases[] = {
        {"~COMM", true},   {"~COMM rest", true},  {"~COMM-2", true},
        {"~COMM\t", true}, {"~COMM_BAUD", false}, {"~COMMA", false},
        {"~COMM2", false}, {"~COM", false},       {" ~COMM", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(HelpFile::isTopicLine(QString::fromLatin1(c.line), u"~COMM"), c.isTopic);
    }
}

TEST(HelpFile, CaptionNamesTheTopic) {
    // The caption is a fixed prefix followed by the key without its tilde, and the key need not
    // exist in any file.
    EXPECT_EQ(HelpFile::caption(QStringLiteral("~COMM_BAUD")),
              QStringLiteral("Mapvale Help:   COMM_BAUD"));
    EXPECT_EQ(HelpFile::caption(QStringLiteral("~MISSING")),
              QStringLiteral("Mapvale Help:   MISSING"));
}

TEST(HelpFile, UnreadableFileGivesAnEmptyTopic) {
    // A path that cannot be opened gives an empty topic rather than an error.
    EXPECT_TRUE(
        HelpFile::readTopic(QStringLiteral("/nonexistent/CONSOLE.HLP"), QStringLiteral("~ABOUT"))
            .isEmpty());
}

// Every key a window of the console can set has its own topic in the help
// file that is installed beside the program.
TEST(HelpFile, InstalledFileHasATopicForEveryKey) {
    // MAPVALE_SOURCE_DIR is a build-time string macro joined to the literal, so this reads the
    // resource file from the source tree.
    const QString path = QStringLiteral(MAPVALE_SOURCE_DIR "/resources/CONSOLE.HLP");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    const QString text = QString::fromUtf8(file.readAll());
    // Every line that starts with a tilde counts as a topic line, whatever follows it.
    const QStringList topicLines =
        text.split(u'\n').filter(QRegularExpression(QStringLiteral("^~")));

    const char* const keys[] = {
        "~ABOUT",
        "~GENERAL",
        "~STATUSLIST",
        "~COMM",
        "~COMM_AIR",
        "~COMM_BAUD",
        "~COMM_CONSOLE",
        "~COMM_COR",
        "~COMM_PORT",
        "~COMM_PTTDELAY",
        "~COMM_RETRY",
        "~COMM_SPEED",
        "~COMM_TYPE",
        "~COMM_VALIDATE",
        "~SENDTEXT",
        "~SENDTEXT_ID",
        "~SENDTEXT_MSG",
        "~SENDTEXTFS",
        "~SENDTEXTFS_ID",
        "~SENDTEXTFS_MSG",
        "~VEHICLENUM_SELECTCALL",
        "~VEHICLENUM_INTERROGATE",
        "~VEHICLENUM_HORNHONK",
        "~VEHICLENUM_POLLGPS",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const QString k = QString::fromLatin1(key);
        const QStringList topic = HelpFile::topicLines(text, k);
        // Joining and trimming rejects a topic whose body holds only blank lines.
        EXPECT_FALSE(topic.join(QString()).trimmed().isEmpty());
        // Counting through isTopicLine rather than by prefix lets ~COMM count once, even though
        // ten other keys start with it.
        int count = 0;
        for (const QString& line : topicLines)
            count += HelpFile::isTopicLine(line, k) ? 1 : 0;
        EXPECT_EQ(count, 1);
    }
    // With all 24 keys found exactly once, this equality means the file has no topic line outside
    // the list.
    EXPECT_EQ(topicLines.size(), static_cast<qsizetype>(std::size(keys)));
}

} // namespace
