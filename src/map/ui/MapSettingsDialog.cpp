#include "map/ui/MapSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace mapvale {

MapSettingsDialog::MapSettingsDialog(const MapSettings& settings, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("mapSettings"));
    setWindowTitle(QStringLiteral("Map Settings"));
    auto* form = new QFormLayout(this);

    m_source = new QLineEdit(settings.tileSource, this);
    m_source->setObjectName(QStringLiteral("tileSource"));
    m_source->setPlaceholderText(
        QStringLiteral("https://server/{z}/{x}/{y}.png or an .mbtiles file"));
    m_source->setMinimumWidth(360);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    browse->setObjectName(QStringLiteral("browseTiles"));
    connect(browse, &QPushButton::clicked, this, &MapSettingsDialog::browse);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(m_source, 1);
    sourceRow->addWidget(browse);
    form->addRow(QStringLiteral("Tile source:"), sourceRow);

    m_attribution = new QLineEdit(settings.attribution, this);
    m_attribution->setObjectName(QStringLiteral("attribution"));
    form->addRow(QStringLiteral("Attribution:"), m_attribution);

    m_cacheMB = new QSpinBox(this);
    m_cacheMB->setObjectName(QStringLiteral("cacheMB"));
    m_cacheMB->setRange(0, 100000);
    m_cacheMB->setSuffix(QStringLiteral(" MB"));
    m_cacheMB->setValue(settings.cacheMB);
    form->addRow(QStringLiteral("Tile cache:"), m_cacheMB);

    m_trailHours = new QDoubleSpinBox(this);
    m_trailHours->setObjectName(QStringLiteral("trailHours"));
    m_trailHours->setRange(0, 24 * 31);
    m_trailHours->setDecimals(1);
    m_trailHours->setSuffix(QStringLiteral(" h"));
    m_trailHours->setValue(settings.trailHours);
    form->addRow(QStringLiteral("Trail:"), m_trailHours);

    m_followEmergency = new QCheckBox(QStringLiteral("Bring a new emergency into view"), this);
    m_followEmergency->setObjectName(QStringLiteral("followEmergency"));
    m_followEmergency->setChecked(settings.followEmergency);
    form->addRow(m_followEmergency);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

MapSettings MapSettingsDialog::settings() const {
    MapSettings s;
    s.tileSource = m_source->text().trimmed();
    s.attribution = m_attribution->text().trimmed();
    s.cacheMB = m_cacheMB->value();
    s.trailHours = m_trailHours->value();
    s.followEmergency = m_followEmergency->isChecked();
    return s;
}

void MapSettingsDialog::browse() {
    auto* files = new QFileDialog(this, QStringLiteral("MBTiles File"), QString(),
                                  QStringLiteral("MBTiles (*.mbtiles);;All files (*)"));
    files->setObjectName(QStringLiteral("mbtilesFile"));
    files->setAttribute(Qt::WA_DeleteOnClose);
    files->setFileMode(QFileDialog::ExistingFile);
    connect(files, &QFileDialog::fileSelected, m_source, &QLineEdit::setText);
    files->open();
}

} // namespace mapvale
