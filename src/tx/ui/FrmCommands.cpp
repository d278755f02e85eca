#include "tx/ui/FrmCommands.h"

#include "console/Console.h"
#include "tx/CommandLogModel.h"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace mapvale {

FrmCommands::FrmCommands(Console& console, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmCommands"));
    setWindowTitle(QStringLiteral("Commands"));

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grdCommands"));
    m_grid->setModel(&console.commandLog());
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    // Every row is one line high, so thousands of rows cost no measuring.
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    static constexpr int kWidths[] = {60, 70, 70, 150, 110, 60};
    for (int column = 0; column < static_cast<int>(std::size(kWidths)); ++column)
        m_grid->setColumnWidth(column, kWidths[column]);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid);
    resize(760, 360);
}

} // namespace mapvale
