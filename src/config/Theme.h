#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace mapvale {

// The console's colours in one place, for the light and the dark look: the
// board's rows in each state, the status bar's alerts, the alarm window and
// the dark window palette itself. Colours are 0xRRGGBB, so any view (and
// the console logic) can read them without the GUI library.
//
// The operator chooses Light, Dark or the desktop's own palette; with the
// desktop's, the look follows whether that palette is dark. instance() is
// the program's one theme: a view reads it when it paints and repaints on
// changed(). The map can take its colours from here the same way.
class Theme final : public QObject {
    Q_OBJECT
public:
    using Rgb = quint32;
    struct Colours {
        Rgb text;
        Rgb background;
    };
    enum class Choice { Desktop, Light, Dark };
    // A board row's state, most urgent first: an open emergency, a vehicle
    // gone silent, one not heard since start-up, any other.
    enum class Row { Emergency, Silent, NotHeard, Normal };
    // The status bar's words: a fault the operator must act on (port lost,
    // no sound, broker problem) and a warning (no data on an open port).
    enum class Alert { Fault, Warning };

    // The window palette of the dark look.
    struct Palette {
        Rgb window, windowText, base, alternateBase, text, button, buttonText, highlight,
            highlightedText, link, placeholderText, disabledText, toolTipBase, toolTipText;
    };

    static Theme& instance();

    // The stored form of a choice ("Desktop", "Light", "Dark") and back;
    // nothing for any other text.
    static QString choiceKey(Choice choice);
    static std::optional<Choice> choiceFromKey(const QString& key);
    // How a choice reads in the menu.
    static QString choiceCaption(Choice choice);

    static Colours row(Row row, bool dark);
    static Colours alert(Alert alert, bool dark);
    // The alarm window: the emergency's words on the window, and the band
    // while it is lit.
    static Colours emergencyText(bool dark);
    static Colours emergencyBand(bool dark);
    static const Palette& darkPalette();
    // The contrast ratio of two colours, 1 (none) to 21 (black on white),
    // as the accessibility guidelines compute it.
    static double contrast(Rgb a, Rgb b);

    Choice choice() const { return m_choice; }
    bool isDark() const { return m_dark; }
    Colours row(Row state) const { return row(state, m_dark); }
    Colours alert(Alert kind) const { return alert(kind, m_dark); }

    // The choice and whether the palette now in use is dark (with Desktop,
    // whether the desktop's is); says changed() when either changes.
    void set(Choice choice, bool dark);

signals:
    void changed();

private:
    using QObject::QObject;

    Choice m_choice = Choice::Desktop;
    bool m_dark = false;
};

} // namespace mapvale
