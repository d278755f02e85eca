/*
 * Holds the console's colour tables and its process-wide theme state. The static functions map a
 * row state, alert kind or alarm element plus a dark flag to a text/background pair. contrast()
 * computes the ratio used to check those pairs. The single object from instance() stores the
 * operator's choice and the dark flag, and set() emits changed() only when one of them differs, so
 * views repaint once per real change.
 */
#include "config/Theme.h"

#include <algorithm>
#include <cmath>

namespace mapvale {

// A function-local static, built on first use and shared by every later caller.
Theme& Theme::instance() {
    static Theme theme;
    return theme;
}

QString Theme::choiceKey(Choice choice) {
    switch (choice) {
    case Choice::Light:
        return QStringLiteral("Light");
    case Choice::Dark:
        return QStringLiteral("Dark");
    case Choice::Desktop:
        break;
    }
    // Desktop falls out of the switch to reach this line, so any value outside the three named
    // cases also reads as Desktop.
    return QStringLiteral("Desktop");
}

std::optional<Theme::Choice> Theme::choiceFromKey(const QString& key) {
    // The key is trimmed and compared case-insensitively against each stored form, so " dark "
    // gives Dark. Text that matches none gives nullopt rather than a default.
    for (Choice choice : {Choice::Desktop, Choice::Light, Choice::Dark})
        if (key.trimmed().compare(choiceKey(choice), Qt::CaseInsensitive) == 0)
            return choice;
    return std::nullopt;
}

QString Theme::choiceCaption(Choice choice) {
    switch (choice) {
    case Choice::Light:
        return QStringLiteral("&Light");
    case Choice::Dark:
        return QStringLiteral("&Dark");
    case Choice::Desktop:
        break;
    }
    return QStringLiteral("&Follow the Desktop");
}

// Every pair keeps a contrast of 4.5:1 at least (the tests check it). The
// light board's ground is white, the dark one's that of darkPalette().
Theme::Colours Theme::row(Row row, bool dark) {
    switch (row) {
    case Row::Emergency:
        return dark ? Colours{0xffffff, 0xa80000} : Colours{0xffffff, 0xc00000};
    case Row::Silent:
        // Shaded: the vehicle was heard this shift and has gone quiet.
        return dark ? Colours{0xd0d0d0, 0x3c3c46} : Colours{0x303030, 0xd8d8e0};
    case Row::NotHeard:
        // Faint on the plain ground: known from the last run only.
        return dark ? Colours{0x8c8c8c, 0x1e1e1e} : Colours{0x6e6e6e, 0xffffff};
    case Row::Normal:
        break;
    }
    // Row::Normal lands here and gets the plain ground with the ordinary text colour.
    return dark ? Colours{0xe6e6e6, 0x1e1e1e} : Colours{0x000000, 0xffffff};
}

Theme::Colours Theme::alert(Alert alert, bool dark) {
    if (alert == Alert::Warning)
        return dark ? Colours{0x000000, 0xe0b030} : Colours{0x000000, 0xffd24d};
    // Every alert that is not a Warning, that is a Fault, takes this red pair.
    return dark ? Colours{0xffffff, 0xa80000} : Colours{0xffffff, 0xb00000};
}

Theme::Colours Theme::emergencyText(bool dark) {
    // The dark text sits on darkPalette().window itself, so the pair matches the dark window
    // behind it.
    return dark ? Colours{0xff7070, darkPalette().window} : Colours{0xb00000, 0xefefef};
}

Theme::Colours Theme::emergencyBand(bool dark) {
    return dark ? Colours{0xffffff, 0xc00000} : Colours{0xffffff, 0xd00000};
}

const Theme::Palette& Theme::darkPalette() {
    static const Palette palette{
        0x2b2b2b, // window
        0xe6e6e6, // windowText
        0x1e1e1e, // base
        0x262626, // alternateBase
        0xe6e6e6, // text
        0x353535, // button
        0xe6e6e6, // buttonText
        0x2f65ca, // highlight
        0xffffff, // highlightedText
        0x8ab4f8, // link
        0x9a9a9a, // placeholderText
        0x7f7f7f, // disabledText
        0x3c3c3c, // toolTipBase
        0xf0f0f0, // toolTipText
    };
    return palette;
}

namespace {
double luminance(Theme::Rgb rgb) {
    const auto channel = [](Theme::Rgb value) {
        // Each 8-bit channel is scaled to 0..1 and linearised. Values up to 0.03928 are divided by
        // 12.92; larger ones follow the 2.4 power curve.
        const double c = static_cast<double>(value & 0xff) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // Shifting brings red (>>16) and green (>>8) down to the low byte, and channel() masks that
    // byte, so each call sees one channel.
    return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}
} // namespace

double Theme::contrast(Rgb a, Rgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Adding 0.05 to both keeps the ratio finite on black. Black on white gives (1 + 0.05) / (0 +
    // 0.05) = 21, and equal colours give 1. The order of a and b does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void Theme::set(Choice choice, bool dark) {
    // Unchanged values return early, so a repeated set() emits nothing.
    if (choice == m_choice && dark == m_dark)
        return;
    m_choice = choice;
    m_dark = dark;
    emit changed();
}

} // namespace mapvale
