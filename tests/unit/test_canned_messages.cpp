/*
 * Tests the two helpers behind canned messages. CannedMessageLines lays a text out word by word on
 * a grid of terminal lines, here 4 lines of 16 characters, and each produced line is also checked
 * to stay within 16. ReadCannedMessages collects the numbered keys of the CannedMsgs section of a
 * SettingsStore; the test writes keys out of order, blank and with near-miss names to show which
 * are read and in what order.
 */
#include "QStringPrinter.h"
#include "config/SettingsStore.h"
#include "tx/CannedMessages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

TEST(CannedMessageLines, WrapsWordsOntoTheTerminalsLines) {
    struct Case {
        QString text;
        QStringList lines;
    };
    // Long-word case traced: "go" plus a space plus the 21-letter word exceeds 16, so "go" stands
    // alone; the word is cut after 16 letters, and the remaining "QRSTU" (5) still has room for "
    // end" (9 in all).
    const Case cases[] = {
        {QStringLiteral("Return to base at once please"),
         {QStringLiteral("Return to base"), QStringLiteral("at once please"), {}, {}}},
        {QStringLiteral("CALL DISPATCH"), {QStringLiteral("CALL DISPATCH"), {}, {}, {}}},
        // Exactly a line, then a word that starts the next.
        {QStringLiteral("ABCDEFGHIJKLMNOP Q"),
         {QStringLiteral("ABCDEFGHIJKLMNOP"), QStringLiteral("Q"), {}, {}}},
        // A word longer than a line is cut across lines.
        {QStringLiteral("go ABCDEFGHIJKLMNOPQRSTU end"),
         {QStringLiteral("go"),
          QStringLiteral("ABCDEFGHIJKLMNOP"),
          QStringLiteral("QRSTU end"),
          {}}},
        // Blanks are not kept; what does not fit on four lines is dropped.
        {QStringLiteral("  one   two  "), {QStringLiteral("one two"), {}, {}, {}}},
        {QString(80, u'x'),
         {QString(16, u'x'), QString(16, u'x'), QString(16, u'x'), QString(16, u'x')}},
        {QString(), {{}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QStringList lines = CannedMessageLines(c.text, 4, 16);
        EXPECT_EQ(lines, c.lines);
        for (const QString& line : lines)
            EXPECT_LE(line.size(), 16);
    }
}

TEST(ReadCannedMessages, TakesMessage1ToMessage10InOrderLeavingOutBlanks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto store = SettingsStore::openFile(dir.filePath(QStringLiteral("settings.ini")));
    // A store with no CannedMsgs section gives an empty list rather than ten empty entries.
    EXPECT_TRUE(ReadCannedMessages(*store).isEmpty());

    const QString section = QStringLiteral("CannedMsgs");
    store->SaveSetting(section, QStringLiteral("Message10"), QStringLiteral("LAST"));
    store->SaveSetting(section, QStringLiteral("Message2"), QStringLiteral("SECOND"));
    // Message3 holds only blanks and is left out; Message11 and Message1_1 are not keys 1 to 10,
    // so only Message2 and then Message10 remain, in numeric order rather than the order written.
    store->SaveSetting(section, QStringLiteral("Message3"), QStringLiteral("   "));
    store->SaveSetting(section, QStringLiteral("Message11"), QStringLiteral("NOT READ"));
    store->SaveSetting(section, QStringLiteral("Message1_1"), QStringLiteral("NOT READ"));
    EXPECT_EQ(ReadCannedMessages(*store),
              (QStringList{QStringLiteral("SECOND"), QStringLiteral("LAST")}));
}

} // namespace
