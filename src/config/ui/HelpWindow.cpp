/*
 * Shows help topics and keeps track of which topic applies as the focus moves. setHelpTopic tags a
 * widget with a topic in a dynamic property. enableContextHelp attaches a ContextHelp object to a
 * window; that object listens to application-wide focus changes and to the window's activation,
 * finds the nearest tagged widget and writes its topic into the console's HelpKey. F1 in the
 * window then calls ShowHelp, which reads the lines for the current HelpKey and opens a fresh
 * frmHelp window.
 */
#include "config/ui/HelpWindow.h"

#include "board/HelpFile.h"
#include "console/Console.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace mapvale {

namespace {

// Dynamic property name shared by setHelpTopic and topicFor; a widget that was never tagged gives
// an invalid QVariant here.
const char* const kHelpTopicProperty = "mapvaleHelpTopic";

// The topic of widget: its own, else that of the nearest parent inside the
// window that has one.
QString topicFor(QWidget* widget, const QWidget* window) {
    // Walks from the widget up through its parents and stops at window, so a topic set on a widget
    // outside the window is never taken; an empty result means no widget on the path has a topic.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant topic = w->property(kHelpTopicProperty);
        if (topic.isValid())
            return topic.toString();
        if (w == window)
            break;
    }
    return {};
}

// Follows the focus inside one window and sets the console's HelpKey; also
// catches the window itself being activated with no control to focus.
class ContextHelp final : public QObject {
public:
    // Parented to the window, so it is deleted with the window, and the focusChanged connection,
    // which is made to this object, ends with it.
    ContextHelp(Console& console, QWidget* window)
        : QObject(window), m_console(console), m_window(window) {
        connect(qApp, &QApplication::focusChanged, this,
                [this](QWidget*, QWidget* now) { follow(now); });
        window->installEventFilter(this);
        auto* help = new QShortcut(QKeySequence(Qt::Key_F1), window);
        // Qt::WindowShortcut makes F1 act only while this window, or a widget inside it, belongs
        // to the active window.
        help->setContext(Qt::WindowShortcut);
        connect(help, &QShortcut::activated, this, [this] { ShowHelp(m_console, m_window); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::WindowActivate)
            follow(m_window->focusWidget() ? m_window->focusWidget() : m_window);
        // Returning false lets the activation event still reach the window.
        return false;
    }

private:
    void follow(QWidget* now) {
        // focusChanged is application-wide, so focus moving to a widget in any other window is
        // ignored here.
        if (!now || (now != m_window && !m_window->isAncestorOf(now)))
            return;
        const QString topic = topicFor(now, m_window);
        // A path with no topic leaves the HelpKey that was set before.
        if (!topic.isEmpty())
            m_console.setHelpKey(topic);
    }

    Console& m_console;
    QWidget* m_window;
};

} // namespace

HelpWindow::HelpWindow(const QString& helpKey, const QStringList& lines, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmHelp"));
    setWindowTitle(HelpFile::caption(helpKey));

    m_list1 = new QListWidget(this);
    m_list1->setObjectName(QStringLiteral("List1"));
    QFont font = m_list1->font();
    font.setFamily(QStringLiteral("Arial"));
    m_list1->setFont(font);
    m_list1->addItems(lines);

    m_btnClose = new QPushButton(QStringLiteral("Close"), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list1);
    layout->addLayout(buttons);
    resize(560, 360);
}

HelpWindow* ShowHelp(Console& console, QWidget* parent) {
    const QString key = console.helpKey();
    const QStringList lines =
        console.helpFileFound() ? HelpFile::readTopic(console.helpFilePath(), key) : QStringList();
    auto* window = new HelpWindow(key, lines, parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    return window;
}

void setHelpTopic(QWidget* widget, const QString& helpKey) {
    widget->setProperty(kHelpTopicProperty, helpKey);
}

void enableContextHelp(Console& console, QWidget* window) {
    new ContextHelp(console, window);
}

} // namespace mapvale
