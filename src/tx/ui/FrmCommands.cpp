#include "tx/ui/FrmCommands.h"

#include "console/Console.h"
#include "tx/CommandLogModel.h"

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace mapvale {

namespace {

// A command the unit refused is a failure, shown in amber so that it is
// never read as a success.
class CommandRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QColor amber() { return QColor(0xFF, 0xBF, 0x00); }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(CommandLogModel::RefusedByUnitRole).toBool()) {
            option->backgroundBrush = amber();
            option->palette.setColor(QPalette::Text, Qt::black);
        }
    }
};

} // namespace

FrmCommands::FrmCommands(Console& console, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmCommands"));
    setWindowTitle(QStringLiteral("Commands"));

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grdCommands"));
    m_grid->setModel(&console.commandLog());
    m_grid->setItemDelegate(new CommandRowDelegate(m_grid));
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
