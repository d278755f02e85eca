#pragma once

#include "config/Theme.h"

#include <QColor>

namespace mapvale {

class SettingsStore;

// The operator's look ("Options"/"Theme": Desktop, Light or Dark; the
// desktop's by default), read from and written to the console's settings.
Theme::Choice storedThemeChoice(const SettingsStore& store);
void storeThemeChoice(SettingsStore& store, Theme::Choice choice);

// Puts the chosen look on the whole program at once: the application's
// palette (the desktop's as the platform gives it, a light one or the dark
// one of Theme::darkPalette()) and Theme::instance(), whose changed() tells
// the views to repaint. The desktop's palette is the one the program had
// when this was first called.
void applyTheme(Theme::Choice choice);

inline QColor themeColour(Theme::Rgb rgb) {
    return QColor::fromRgb(static_cast<QRgb>(rgb | 0xff000000u));
}
// "color: #rrggbb; background: #rrggbb;", for a label's style sheet.
QString themeStyleSheet(const Theme::Colours& colours);

} // namespace mapvale
