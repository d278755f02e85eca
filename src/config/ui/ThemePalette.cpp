/*
 * Reads and writes the theme choice in the settings store and applies it to the application. On
 * its first call applyTheme takes the desktop's palettes, both the application-wide one and one
 * for each listed widget class. It then installs the dark palette, the style's standard palette or
 * the palettes it took, and finally tells Theme::instance() the choice and whether the result is
 * dark.
 */
#include "config/ui/ThemePalette.h"

#include "config/SettingsStore.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <iterator>
#include <optional>
#include <vector>

namespace mapvale {

namespace {
const QString& section() {
    static const QString text = QStringLiteral("Options");
    return text;
}
const QString& key() {
    static const QString text = QStringLiteral("Theme");
    return text;
}

// Lightness runs from 0 to 255, and a window colour below 128 counts as dark; for example,
// 0x303030 has a lightness of 48.
bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

// setColor without a group sets every colour group; the disabled text roles and the disabled Base
// are then overridden afterwards.
QPalette darkPalette() {
    const Theme::Palette& dark = Theme::darkPalette();
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, Theme::Rgb rgb) {
        palette.setColor(role, themeColour(rgb));
    };
    set(QPalette::Window, dark.window);
    set(QPalette::WindowText, dark.windowText);
    set(QPalette::Base, dark.base);
    set(QPalette::AlternateBase, dark.alternateBase);
    set(QPalette::Text, dark.text);
    set(QPalette::Button, dark.button);
    set(QPalette::ButtonText, dark.buttonText);
    set(QPalette::BrightText, 0xffffff);
    set(QPalette::Highlight, dark.highlight);
    set(QPalette::HighlightedText, dark.highlightedText);
    set(QPalette::Link, dark.link);
    set(QPalette::LinkVisited, dark.link);
    set(QPalette::PlaceholderText, dark.placeholderText);
    set(QPalette::ToolTipBase, dark.toolTipBase);
    set(QPalette::ToolTipText, dark.toolTipText);
    set(QPalette::Light, 0x505050);
    set(QPalette::Midlight, 0x404040);
    set(QPalette::Mid, 0x303030);
    set(QPalette::Dark, 0x202020);
    set(QPalette::Shadow, 0x000000);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, themeColour(dark.disabledText));
    palette.setColor(QPalette::Disabled, QPalette::Base, themeColour(dark.window));
    return palette;
}
} // namespace

// When choiceFromKey gives no choice for the stored text, Desktop is used.
Theme::Choice storedThemeChoice(const SettingsStore& store) {
    return Theme::choiceFromKey(store.GetSetting(section(), key(), {}))
        .value_or(Theme::Choice::Desktop);
}

void storeThemeChoice(SettingsStore& store, Theme::Choice choice) {
    store.SaveSetting(section(), key(), Theme::choiceKey(choice));
}

// The widget classes a platform may give palettes of their own; each gets
// the chosen look too, and its own palette back with the desktop's.
constexpr const char* kPaletteClasses[] = {
    "QToolButton",      "QAbstractButton", "QCheckBox",
    "QRadioButton",     "QHeaderView",     "QAbstractItemView",
    "QMessageBoxLabel", "QTabBar",         "QLabel",
    "QGroupBox",        "QMenu",           "QMenuBar",
    "QTextEdit",        "QTextControl",    "QLineEdit"};

void applyTheme(Theme::Choice choice) {
    struct Desktop {
        QPalette palette = QApplication::palette();
        std::vector<QPalette> classes;
    };
    // Static, so it is taken only once, on the first call; later calls restore what the desktop
    // had then, not a palette that an earlier call installed.
    static const Desktop desktop = [] {
        Desktop taken;
        for (const char* name : kPaletteClasses)
            taken.classes.push_back(QApplication::palette(name));
        return taken;
    }();
    std::optional<QPalette> chosen;
    if (choice == Theme::Choice::Dark)
        chosen = darkPalette();
    else if (choice == Theme::Choice::Light && isDarkPalette(desktop.palette))
        chosen = QApplication::style()->standardPalette();
    const QPalette& palette = chosen ? *chosen : desktop.palette;
    // Palettes are set only when they differ, so repeating the same choice causes no palette
    // change.
    if (QApplication::palette() != palette)
        QApplication::setPalette(palette);
    for (size_t i = 0; i < std::size(kPaletteClasses); ++i) {
        // Under Desktop, or under Light on a light desktop, each class gets back the palette taken
        // for it; otherwise every class gets the chosen palette.
        const QPalette& own = chosen ? *chosen : desktop.classes[i];
        if (QApplication::palette(kPaletteClasses[i]) != own)
            QApplication::setPalette(own, kPaletteClasses[i]);
    }
    // Judged on the installed palette, so Desktop on a dark desktop reports dark.
    Theme::instance().set(choice, isDarkPalette(palette));
}

QString themeStyleSheet(const Theme::Colours& colours) {
    return QStringLiteral("color: %1; background: %2;")
        .arg(themeColour(colours.text).name(), themeColour(colours.background).name());
}

} // namespace mapvale
