/*
 * Edits a copy of the map settings and keeps itself open while an MBTiles path is unusable. The
 * constructor fills the form from the given settings, and settings() reads the widgets back. The
 * home view lives in m_home and changes only through the Set Home and Clear buttons. accept is the
 * gate: an empty source or a URL closes at once, while a file gets a quick synchronous check and
 * then an asynchronous one. The asynchronous check uses an MbTilesSource held in m_checking, whose
 * changed signal arrives in onChecked. Editing the path or browsing cancels any check through
 * stopChecking, which also re-enables OK.
 */
#include "map/ui/MapSettingsDialog.h"

#include "map/MbTiles.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace mapvale {

namespace {

// The checking source goes from the event loop: it may be let go from
// inside its own signal.
void dropLater(MbTilesSource* source) {
    // Disconnecting first means a source let go of can no longer reach onChecked on this dialog
    // while it waits for deletion.
    if (source) {
        QObject::disconnect(source, nullptr, nullptr, nullptr);
        source->deleteLater();
    }
}

// Names the file by its file name, falling back to the whole path when that name is empty, as for
// a path ending in a slash.
QString refusal(const QString& path, const QString& why) {
    return QStringLiteral("The MBTiles file %1 cannot be used: %2. Choose an .mbtiles file with "
                          "Browse..., enter a tile server URL, or leave the source empty.")
        .arg(QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName(), why);
}

} // namespace

// m_checking starts empty with dropLater as its deleter, so every reset and the dialog's own
// destruction release the source through dropLater.
MapSettingsDialog::MapSettingsDialog(const MapSettings& settings, QWidget* parent)
    : QDialog(parent), m_home(settings.home), m_checking(nullptr, &dropLater) {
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
    m_sourceProblem = new QLabel(this);
    m_sourceProblem->setObjectName(QStringLiteral("tileSourceProblem"));
    m_sourceProblem->setWordWrap(true);
    m_sourceProblem->setTextFormat(Qt::PlainText);
    m_sourceProblem->hide();
    form->addRow(m_sourceProblem);
    // A new path is looked at afresh when OK is pressed again.
    connect(m_source, &QLineEdit::textEdited, this, [this] {
        stopChecking();
        sayProblem({});
    });

    m_attribution = new QLineEdit(settings.attribution, this);
    m_attribution->setObjectName(QStringLiteral("attribution"));
    form->addRow(QStringLiteral("Attribution:"), m_attribution);

    m_cacheMB = new QSpinBox(this);
    m_cacheMB->setObjectName(QStringLiteral("cacheMB"));
    // Cache from 0 to 100000 MB; the trail below runs from 0 to 744 hours, 31 days, in tenths of
    // an hour.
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

    m_homeText = new QLabel(this);
    m_homeText->setObjectName(QStringLiteral("homeView"));
    m_setHome = new QPushButton(QStringLiteral("Set Home to Current View"), this);
    m_setHome->setObjectName(QStringLiteral("setHome"));
    // Disabled until setCurrentView supplies a view to take.
    m_setHome->setEnabled(false);
    connect(m_setHome, &QPushButton::clicked, this, [this] {
        m_home = m_current;
        showHome();
    });
    m_clearHome = new QPushButton(QStringLiteral("Clear"), this);
    m_clearHome->setObjectName(QStringLiteral("clearHome"));
    // After Clear, settings() carries no home view.
    connect(m_clearHome, &QPushButton::clicked, this, [this] {
        m_home.reset();
        showHome();
    });
    auto* homeRow = new QHBoxLayout;
    homeRow->addWidget(m_homeText, 1);
    homeRow->addWidget(m_setHome);
    homeRow->addWidget(m_clearHome);
    form->addRow(QStringLiteral("Home view:"), homeRow);
    showHome();

    // OK reaches this class's accept rather than QDialog's, so the tile source check comes first.
    // Cancel rejects at once, and destroying the dialog releases any pending check through
    // m_checking's deleter.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &MapSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

MapSettingsDialog::~MapSettingsDialog() = default;

// Text fields are trimmed, so stray spaces around a path or URL are dropped. Fields this dialog
// does not edit keep MapSettings's defaults.
MapSettings MapSettingsDialog::settings() const {
    MapSettings s;
    s.tileSource = m_source->text().trimmed();
    s.attribution = m_attribution->text().trimmed();
    s.cacheMB = m_cacheMB->value();
    s.trailHours = m_trailHours->value();
    s.followEmergency = m_followEmergency->isChecked();
    s.home = m_home;
    return s;
}

void MapSettingsDialog::setCurrentView(const MapSettings::View& view) {
    m_current = view;
    m_setHome->setEnabled(true);
}

void MapSettingsDialog::showHome() {
    // Coordinates show five decimals, e.g. "48.85660, 2.35220 at zoom 12".
    m_homeText->setText(m_home ? QStringLiteral("%1, %2 at zoom %3")
                                     .arg(m_home->lat, 0, 'f', 5)
                                     .arg(m_home->lon, 0, 'f', 5)
                                     .arg(m_home->zoom)
                               : QStringLiteral("none (a new console opens on the first vehicle "
                                                "heard)"));
    m_clearHome->setEnabled(m_home.has_value());
}

QString MapSettingsDialog::sourceProblem() const {
    // sayProblem keeps text and visibility together, so a hidden label always means nothing is
    // said.
    return m_sourceProblem->isHidden() ? QString() : m_sourceProblem->text();
}

void MapSettingsDialog::sayProblem(const QString& text) {
    m_sourceProblem->setText(text);
    // Empty text hides the label, so sayProblem({}) both clears and hides.
    m_sourceProblem->setHidden(text.isEmpty());
}

void MapSettingsDialog::stopChecking() {
    // Letting go of the source drops its pending answer, and OK can be pressed again.
    m_checking.reset();
    m_ok->setEnabled(true);
}

void MapSettingsDialog::accept() {
    const MapSettings chosen = settings();
    // Only a file path is checked. An empty source or a URL closes the dialog at once, after
    // cancelling any check of an earlier path.
    if (chosen.tileSource.isEmpty() || chosen.isUrl()) {
        stopChecking();
        QDialog::accept();
        return;
    }
    if (m_checking)
        return; // the answer comes
    const QString path = chosen.tileSource;
    // The quick check runs here on the GUI thread. A non-empty answer is the reason shown under
    // the path, and no source is created.
    if (const QString why = MbTilesReader::quickCheck(path); !why.isEmpty()) {
        sayProblem(refusal(path, why));
        return;
    }
    // Its tables are looked at on the reader's thread; the answer closes
    // the dialog or says why not.
    sayProblem(QStringLiteral("Checking the MBTiles file %1...").arg(QFileInfo(path).fileName()));
    m_ok->setEnabled(false);
    // Created only after OK is disabled. The connection is to changed, which onChecked filters
    // until the check is done.
    m_checking.reset(new MbTilesSource(path));
    connect(m_checking.get(), &TileSource::changed, this, &MapSettingsDialog::onChecked);
}

void MapSettingsDialog::onChecked() {
    // changed may fire before the source has finished checking; those signals are ignored.
    if (!m_checking || !m_checking->isChecked())
        return;
    const bool ok = m_checking->isOpen();
    const QString why = m_checking->errorString();
    // The path is read back from the field, which still holds the checked path because any edit
    // would have cancelled the check.
    const QString path = m_source->text().trimmed();
    // Stopping before accepting re-enables OK and releases the source through dropLater, even
    // though this runs inside that source's own signal.
    stopChecking();
    if (ok) {
        sayProblem({});
        QDialog::accept();
    } else {
        sayProblem(refusal(path, why));
    }
}

void MapSettingsDialog::browse() {
    // A non-blocking file chooser that deletes itself on close and accepts only an existing file.
    auto* files = new QFileDialog(this, QStringLiteral("MBTiles File"), QString(),
                                  QStringLiteral("MBTiles (*.mbtiles);;All files (*)"));
    files->setObjectName(QStringLiteral("mbtilesFile"));
    files->setAttribute(Qt::WA_DeleteOnClose);
    files->setFileMode(QFileDialog::ExistingFile);
    connect(files, &QFileDialog::fileSelected, this, [this](const QString& file) {
        // setText does not emit textEdited, so the old check and message are cleared here
        // explicitly. The chosen file is checked only when OK is pressed.
        stopChecking();
        sayProblem({});
        m_source->setText(file);
    });
    files->open();
}

} // namespace mapvale
