#pragma once

#include <QWidget>

class QTableView;

namespace mapvale {

class Console;

// `frmCommands` "Commands": this run's commands to the vehicles, newest
// first, each with its state, try and time as the console's command log
// keeps them. A window of its own beside the main window, blocking nothing;
// it only shows, so it takes nothing from the keyboard but scrolling.
class FrmCommands final : public QWidget {
    Q_OBJECT
public:
    FrmCommands(Console& console, QWidget* parent);

    QTableView* table() const { return m_grid; }

private:
    QTableView* m_grid = nullptr;
};

} // namespace mapvale
