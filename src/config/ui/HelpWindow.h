#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QListWidget;
class QPushButton;

namespace mapvale {

class Console;

// `frmHelp`: the lines of one help topic in the list `List1` and the button
// `btnClose`. Caption "Mapvale Help:   " and the topic name. Closes on
// "Close" and on Esc; a fresh window for every opening.
class HelpWindow final : public QDialog {
    Q_OBJECT
public:
    HelpWindow(const QString& helpKey, const QStringList& lines, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list1; }

private:
    QListWidget* m_list1 = nullptr;
    QPushButton* m_btnClose = nullptr;
};

// `ShowHelp`: opens frmHelp on the console's HelpKey over parent. The window
// is modal to the window that opened it only (the alarm windows stay
// usable) and does not block: the console's timers and receiving go on
// while it is open. A help file that was missing at
// start-up gives an empty list. Returns the window, which deletes itself
// when closed.
HelpWindow* ShowHelp(Console& console, QWidget* parent);

// Context help for a window and its controls. setHelpTopic names the topic
// of a widget ("~COMM_PORT"); the window's own topic applies to controls
// that have none. enableContextHelp makes the window set the console's
// HelpKey whenever one of its widgets takes the focus (the nearest named
// topic from the focused widget up to the window), and opens ShowHelp on F1
// anywhere in the window.
void setHelpTopic(QWidget* widget, const QString& helpKey);
void enableContextHelp(Console& console, QWidget* window);

} // namespace mapvale
