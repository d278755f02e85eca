/*
 * Tests Theme's colour tables and its shared instance. Every text and ground pair from the row,
 * alert and alarm tables, and the dark palette's own pairs, must meet a 4.5:1 contrast floor in
 * both the light and the dark look. The row states must differ by ground, and contrast follows the
 * WCAG ratio. The singleton's setter emits changed for a real change but not for a repeated
 * identical set, and the test restores the singleton afterwards.
 */
#include "config/Theme.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Every board state, the alerts and the alarm window stay readable in both
// looks: text on its own ground at 4.5:1 at least.
TEST(Theme, EveryColourPairIsReadableInBothLooks) {
    struct Pair {
        const char* what;
        // A plain function pointer: lambdas without captures convert to it, so the table can mix
        // lambdas with the static emergencyText and emergencyBand.
        Theme::Colours (*colours)(bool dark);
    };
    const Pair pairs[] = {
        {"emergency row", [](bool dark) { return Theme::row(Theme::Row::Emergency, dark); }},
        {"silent row", [](bool dark) { return Theme::row(Theme::Row::Silent, dark); }},
        {"not heard row", [](bool dark) { return Theme::row(Theme::Row::NotHeard, dark); }},
        {"plain row", [](bool dark) { return Theme::row(Theme::Row::Normal, dark); }},
        {"fault", [](bool dark) { return Theme::alert(Theme::Alert::Fault, dark); }},
        {"warning", [](bool dark) { return Theme::alert(Theme::Alert::Warning, dark); }},
        {"alarm text", Theme::emergencyText},
        {"alarm band", Theme::emergencyBand},
    };
    for (const bool dark : {false, true}) {
        for (const Pair& pair : pairs) {
            const Theme::Colours colours = pair.colours(dark);
            EXPECT_GE(Theme::contrast(colours.text, colours.background), 4.5)
                << pair.what << (dark ? " (dark)" : " (light)");
        }
        // The dark palette's own text, on its window, its lists and selection.
        const Theme::Palette& p = Theme::darkPalette();
        // The first element's std::pair fixes the type that the other braced pairs convert to.
        for (const auto& [text, ground] : {std::pair{p.windowText, p.window},
                                           {p.text, p.base},
                                           {p.text, p.alternateBase},
                                           {p.buttonText, p.button},
                                           {p.highlightedText, p.highlight},
                                           {p.toolTipText, p.toolTipBase}})
            EXPECT_GE(Theme::contrast(text, ground), 4.5) << std::hex << text << " on " << ground;
    }
}

// The three row states the operator must tell apart differ on every
// display: by their ground, not by a shade of text alone.
TEST(Theme, SilentNotHeardAndEmergencyRowsDiffer) {
    for (const bool dark : {false, true}) {
        const Theme::Colours silent = Theme::row(Theme::Row::Silent, dark);
        const Theme::Colours notHeard = Theme::row(Theme::Row::NotHeard, dark);
        const Theme::Colours plain = Theme::row(Theme::Row::Normal, dark);
        const Theme::Colours emergency = Theme::row(Theme::Row::Emergency, dark);
        EXPECT_NE(silent.background, notHeard.background) << dark;
        EXPECT_NE(silent.background, plain.background) << dark;
        EXPECT_NE(notHeard.text, plain.text) << dark;
        EXPECT_NE(emergency.background, silent.background) << dark;
    }
}

TEST(Theme, ContrastIsTheGuidelinesRatio) {
    // Worked values: black on white gives (1+0.05)/(0+0.05) = 21, and equal colours give 1.
    // 0x767676 sits just above the 4.5 floor, while white on pure red gives 1.05/(0.2126+0.05) ≈
    // 4.0.
    EXPECT_NEAR(Theme::contrast(0x000000, 0xffffff), 21.0, 1e-9);
    EXPECT_NEAR(Theme::contrast(0xffffff, 0xffffff), 1.0, 1e-9);
    EXPECT_NEAR(Theme::contrast(0x767676, 0xffffff), 4.54, 0.01);
    EXPECT_NEAR(Theme::contrast(0xffffff, 0xff0000), 4.0, 0.01) << "plain red fails white text";
}

TEST(Theme, ChoiceKeysRoundTripAndOnlyAChangeIsSaid) {
    for (Theme::Choice choice : {Theme::Choice::Desktop, Theme::Choice::Light, Theme::Choice::Dark})
        EXPECT_EQ(Theme::choiceFromKey(Theme::choiceKey(choice)), choice);
    // Spaces around a key are ignored when it is read.
    EXPECT_EQ(Theme::choiceFromKey(QStringLiteral(" dark ")), Theme::Choice::Dark);
    EXPECT_FALSE(Theme::choiceFromKey(QStringLiteral("Purple")).has_value());
    EXPECT_FALSE(Theme::choiceFromKey(QString()).has_value());

    Theme& theme = Theme::instance();
    const Theme::Choice before = theme.choice();
    const bool wasDark = theme.isDark();
    QSignalSpy changed(&theme, &Theme::changed);
    theme.set(Theme::Choice::Dark, true);
    theme.set(Theme::Choice::Dark, true);
    theme.set(Theme::Choice::Light, false);
    // The repeated Dark set never emits. If the instance was already Dark and dark, the first set
    // is no change either, leaving only the Light set: 1. Otherwise the first Dark set and the
    // Light set both emit: 2.
    EXPECT_EQ(changed.count(), before == Theme::Choice::Dark && wasDark ? 1 : 2);
    EXPECT_FALSE(theme.isDark());
    // The instance's one-argument row uses its current darkness, which is light after the last
    // set.
    EXPECT_EQ(theme.row(Theme::Row::Emergency).background,
              Theme::row(Theme::Row::Emergency, false).background);
    // Puts the shared instance back, so later tests see the state they started with.
    theme.set(before, wasDark);
}

} // namespace
