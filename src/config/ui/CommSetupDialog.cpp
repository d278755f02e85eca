/*
 * Builds the communications setup dialog and connects its widgets to a CommSetup object that holds
 * the logic. The constructor lays out combo boxes, two polarity option pairs, a validate box, a
 * retry box, the test-tone buttons and Save/Cancel. It then connects each operator action to the
 * matching CommSetup call. showCommSetup shows the dialog and only afterwards calls load(), which
 * fills every control from CommSetup::open(). Only one dialog exists at a time: a second call
 * raises the open one.
 */
#include "config/ui/CommSetupDialog.h"

#include "config/ui/HelpWindow.h"
#include "console/Console.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace mapvale {

namespace {

// Each box is editable but never adds typed text to its list. The list therefore holds only the
// entries that load() supplies, and typed text stays in the edit field.
QComboBox* comboBox(const QString& name, const QString& initialText, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // No completion: a typed text is never taken for a choice from the list.
    box->setCompleter(nullptr);
    // The initial text is shown until load() replaces both the list and the value.
    box->setEditText(initialText);
    return box;
}

QRadioButton* optionButton(const QString& name, const QString& caption, QWidget* parent) {
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(name);
    return button;
}

QPushButton* pushButton(const QString& name, const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Enter in a box must not press a button.
    button->setAutoDefault(false);
    return button;
}

// Refills the list, then selects the value's entry. For example, "/dev/ttyUSB0" against entries
// "Com 1" and "Com 2" gives index -1, which leaves no selection, so the value is written into the
// edit field instead.
void showValue(QComboBox* box, const QStringList& entries, const QString& value) {
    box->clear();
    box->addItems(entries);
    const int index = box->findText(value);
    box->setCurrentIndex(index);
    if (index < 0)
        box->setEditText(value);
}

void select(QRadioButton* high, QRadioButton* low, OptionSelection selection) {
    high->setChecked(selection == OptionSelection::High);
    low->setChecked(selection == OptionSelection::Low);
}

// Reads the pair back. High is tested first, and with neither button checked the result is None.
OptionSelection selected(const QRadioButton* high, const QRadioButton* low) {
    if (high->isChecked())
        return OptionSelection::High;
    if (low->isChecked())
        return OptionSelection::Low;
    return OptionSelection::None;
}

} // namespace

CommSetupDialog::CommSetupDialog(Console& console, QWidget* parent)
    : QDialog(parent), m_console(console), m_setup(console) {
    setObjectName(QStringLiteral("frmComm"));
    setWindowTitle(CommSetup::caption());
    buildWidgets();
    connectActions();
}

CommSetupDialog::~CommSetupDialog() = default;

void CommSetupDialog::buildWidgets() {
    // Puts a caption in column 0 and its control in column 1 of the given grid row.
    auto labelled = [this](QGridLayout* grid, int row, const QString& caption, QWidget* control) {
        grid->addWidget(new QLabel(caption, this), row, 0);
        grid->addWidget(control, row, 1);
    };

    // The port.
    auto* portFrame = new QGroupBox(this);
    auto* portGrid = new QGridLayout(portFrame);
    m_cmbComPort = comboBox(QStringLiteral("cmbComPort"), QStringLiteral("Com 1"), portFrame);
    m_cmbBaud = comboBox(QStringLiteral("cmbBaud"), QStringLiteral("9600,N,8,1"), portFrame);
    labelled(portGrid, 0, QStringLiteral("Com Port"), m_cmbComPort);
    labelled(portGrid, 1, QStringLiteral("Properties"), m_cmbBaud);

    // The interface unit and the radio.
    auto* unitFrame = new QGroupBox(this);
    auto* unitGrid = new QGridLayout(unitFrame);
    m_cmbType = comboBox(QStringLiteral("cmbType"), QStringLiteral("Trunking"), unitFrame);
    m_cmbSpeed = comboBox(QStringLiteral("cmbSpeed"), QStringLiteral("1200"), unitFrame);
    m_cmbConsole = comboBox(QStringLiteral("cmbConsole"), QStringLiteral("1"), unitFrame);
    m_cmbPTTDelay = comboBox(QStringLiteral("cmbPTTDelay"), QStringLiteral("0.5 Sec"), unitFrame);
    labelled(unitGrid, 0, QStringLiteral("Radio Type"), m_cmbType);
    labelled(unitGrid, 1, QStringLiteral("Speed"), m_cmbSpeed);
    labelled(unitGrid, 2, QStringLiteral("Console"), m_cmbConsole);
    labelled(unitGrid, 3, QStringLiteral("PTT Delay"), m_cmbPTTDelay);

    // Each pair of option buttons in a box of its own, so the two pairs
    // choose independently.
    auto polarityPair = [this](const QString& caption, const QString& highName,
                               const QString& lowName, QRadioButton*& high, QRadioButton*& low) {
        // high and low are references to the caller's member pointers, so m_optAIRHI, m_optAIRLO,
        // m_optCORHI and m_optCORLO are assigned inside this lambda.
        auto* frame = new QGroupBox(this);
        auto* layout = new QHBoxLayout(frame);
        layout->addWidget(new QLabel(caption, frame));
        high = optionButton(highName, QStringLiteral("High"), frame);
        low = optionButton(lowName, QStringLiteral("Low"), frame);
        layout->addWidget(high);
        layout->addWidget(low);
        layout->addStretch();
        return frame;
    };
    QGroupBox* airFrame =
        polarityPair(QStringLiteral("On Air Polarity"), QStringLiteral("optAIRHI"),
                     QStringLiteral("optAIRLO"), m_optAIRHI, m_optAIRLO);
    QGroupBox* corFrame = polarityPair(QStringLiteral("COR Polarity"), QStringLiteral("optCORHI"),
                                       QStringLiteral("optCORLO"), m_optCORHI, m_optCORLO);

    auto* optionsFrame = new QGroupBox(this);
    auto* optionsGrid = new QGridLayout(optionsFrame);
    m_chkValidate1 = new QCheckBox(QStringLiteral("Validate Data /w COR"), optionsFrame);
    m_chkValidate1->setObjectName(QStringLiteral("chkValidate1"));
    m_txtRetry = new QLineEdit(QStringLiteral("3"), optionsFrame);
    m_txtRetry->setObjectName(QStringLiteral("txtRetry"));
    optionsGrid->addWidget(m_chkValidate1, 0, 0, 1, 2);
    optionsGrid->addWidget(new QLabel(QStringLiteral("Number of Retries"), optionsFrame), 1, 0);
    optionsGrid->addWidget(m_txtRetry, 1, 1);

    // "Encode MSK" and "Stop" share one place and take turns.
    auto* toneFrame = new QGroupBox(this);
    auto* toneLayout = new QHBoxLayout(toneFrame);
    toneLayout->addWidget(new QLabel(QStringLiteral("Encode Test Tone"), toneFrame));
    m_command5 = pushButton(QStringLiteral("Command5"), QStringLiteral("Encode MSK"), toneFrame);
    m_command4 = pushButton(QStringLiteral("Command4"), QStringLiteral("Stop"), toneFrame);
    // Stop starts hidden. The click handlers in connectActions swap the two buttons, so only one
    // is visible at a time.
    m_command4->hide();
    toneLayout->addWidget(m_command5);
    toneLayout->addWidget(m_command4);
    toneLayout->addStretch();

    m_command3 = pushButton(QStringLiteral("Command3"), QStringLiteral("Save"), this);
    m_command2 = pushButton(QStringLiteral("Command2"), QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_command3);
    buttons->addWidget(m_command2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(portFrame);
    layout->addWidget(unitFrame);
    layout->addWidget(airFrame);
    layout->addWidget(corFrame);
    layout->addWidget(optionsFrame);
    layout->addWidget(toneFrame);
    layout->addLayout(buttons);

    // The dialog itself and the Encode MSK button share the general topic; each other control has
    // a topic of its own.
    setHelpTopic(this, QStringLiteral("~COMM"));
    setHelpTopic(m_command5, QStringLiteral("~COMM"));
    setHelpTopic(m_cmbComPort, QStringLiteral("~COMM_PORT"));
    setHelpTopic(m_cmbBaud, QStringLiteral("~COMM_BAUD"));
    setHelpTopic(m_cmbType, QStringLiteral("~COMM_TYPE"));
    setHelpTopic(m_cmbSpeed, QStringLiteral("~COMM_SPEED"));
    setHelpTopic(m_cmbConsole, QStringLiteral("~COMM_CONSOLE"));
    setHelpTopic(m_cmbPTTDelay, QStringLiteral("~COMM_PTTDELAY"));
    setHelpTopic(airFrame, QStringLiteral("~COMM_AIR"));
    setHelpTopic(corFrame, QStringLiteral("~COMM_COR"));
    setHelpTopic(m_chkValidate1, QStringLiteral("~COMM_VALIDATE"));
    setHelpTopic(m_txtRetry, QStringLiteral("~COMM_RETRY"));
    enableContextHelp(m_console, this);
}

void CommSetupDialog::connectActions() {
    // Connects a list pick to a CommSetup member-function pointer, passing the picked item's text.
    // activated fires only on the operator's pick, not on setCurrentIndex in showValue, so load()
    // does not call back into CommSetup.
    auto onChoice = [this](QComboBox* box, bool (CommSetup::*action)(const QString&)) {
        connect(box, &QComboBox::activated, this,
                [this, box, action](int index) { (m_setup.*action)(box->itemText(index)); });
    };
    onChoice(m_cmbComPort, &CommSetup::comPortChosen);
    onChoice(m_cmbType, &CommSetup::typeChosen);
    onChoice(m_cmbSpeed, &CommSetup::speedChosen);
    onChoice(m_cmbConsole, &CommSetup::consoleChosen);
    onChoice(m_cmbPTTDelay, &CommSetup::pttDelayChosen);
    // A typed device path ("/dev/ttyUSB0", a pseudo-terminal) is chosen with
    // Enter: those are not always in the list. The filter takes the key
    // itself, so one Enter reopens the port once (the list's own Enter
    // handling would choose it again).
    m_cmbComPort->lineEdit()->installEventFilter(this);

    // Uses clicked rather than toggled, so only the operator's clicks reach CommSetup. The
    // setChecked calls made by apply() do not.
    connect(m_optAIRHI, &QRadioButton::clicked, this, [this] { m_setup.airHigh(); });
    connect(m_optAIRLO, &QRadioButton::clicked, this, [this] { m_setup.airLow(); });
    connect(m_optCORHI, &QRadioButton::clicked, this, [this] { m_setup.corHigh(); });
    connect(m_optCORLO, &QRadioButton::clicked, this, [this] { m_setup.corLow(); });
    connect(m_chkValidate1, &QCheckBox::clicked, this,
            [this](bool checked) { m_setup.validateChanged(checked); });

    // After the tone starts, Encode MSK is swapped for Stop, so the shared place offers the
    // opposite action.
    connect(m_command5, &QPushButton::clicked, this, [this] {
        m_setup.encodeMsk();
        m_command5->hide();
        m_command4->show();
    });
    connect(m_command4, &QPushButton::clicked, this, [this] {
        m_setup.stopMsk();
        m_command4->hide();
        m_command5->show();
    });
    connect(m_command3, &QPushButton::clicked, this, &CommSetupDialog::save);
    connect(m_command2, &QPushButton::clicked, this, &CommSetupDialog::cancel);

    // eventFilter handles both this box and the port's line edit, telling them apart by the
    // watched object.
    m_txtRetry->installEventFilter(this);
}

// Must run after the widgets exist; showCommSetup calls it right after show().
void CommSetupDialog::load() {
    apply(m_setup.open());
}

// Fills the option pairs first, then each list with its value, then the retry text and the
// validate box. None of this emits the activated or clicked signals connected above.
void CommSetupDialog::apply(const CommSetupView& view) {
    select(m_optCORHI, m_optCORLO, view.cor);
    select(m_optAIRHI, m_optAIRLO, view.air);
    showValue(m_cmbPTTDelay, view.pttDelayEntries, view.pttDelay);
    showValue(m_cmbSpeed, view.speedEntries, view.speed);
    showValue(m_cmbType, view.typeEntries, view.type);
    showValue(m_cmbConsole, view.consoleEntries, view.console);
    showValue(m_cmbBaud, view.baudEntries, view.baud);
    showValue(m_cmbComPort, view.comPortEntries, view.comPort);
    m_txtRetry->setText(view.retry);
    m_chkValidate1->setChecked(view.validate);
}

// The Com Port and Properties boxes, the validate box and the retry text are not part of this
// snapshot. The retry text is passed to save() separately.
CommSetupControls CommSetupDialog::currentControls() const {
    return {m_cmbPTTDelay->currentText(),     m_cmbSpeed->currentText(),
            m_cmbType->currentText(),         m_cmbConsole->currentText(),
            selected(m_optCORHI, m_optCORLO), selected(m_optAIRHI, m_optAIRLO)};
}

// Save is disabled for the duration of a save so it cannot be pressed twice. It comes back when
// the save is refused, or on a later finish that reports not completed.
void CommSetupDialog::save() {
    m_command3->setEnabled(false);
    // The completion callback may run after the dialog has been deleted on close, so it holds a
    // QPointer and does nothing once that pointer is null.
    QPointer<CommSetupDialog> self(this);
    const CommSetup::SaveResult result = m_setup.save(
        m_txtRetry->text(), [this] { return currentControls(); },
        [self](bool completed) {
            if (!self)
                return;
            if (completed)
                self->close();
            else
                self->m_command3->setEnabled(true);
        });
    // On Close the dialog shuts at once, and on Refused Save is enabled again. Any other result
    // leaves the callback above to close the dialog or re-enable Save.
    if (result == CommSetup::SaveResult::Close)
        close();
    else if (result == CommSetup::SaveResult::Refused)
        m_command3->setEnabled(true);
}

void CommSetupDialog::cancel() {
    // CommSetup is told first. The window then closes and, with WA_DeleteOnClose set by
    // showCommSetup, is deleted.
    m_setup.cancel();
    close();
}

bool CommSetupDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_cmbComPort->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Both Return and keypad Enter choose the current text, whether or not that text is one of
        // the list's entries.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_setup.comPortChosen(m_cmbComPort->currentText());
            return true;
        }
    }
    // A retry count that is not a number keeps the focus in its box.
    if (watched == m_txtRetry && event->type() == QEvent::FocusOut &&
        !CommSetup::isNumber(m_txtRetry->text()))
        QTimer::singleShot(0, m_txtRetry, [box = m_txtRetry] { box->setFocus(); });
    // Every other event, including the retry box's focus-out, still goes on to the base handler.
    // The refocus above uses a zero timer so it runs after the focus change has finished.
    return QDialog::eventFilter(watched, event);
}

CommSetupDialog* showCommSetup(Console& console, QWidget* parent) {
    // The function-static QPointer becomes null once the dialog is deleted on close, so the next
    // call builds a new dialog.
    static QPointer<CommSetupDialog> open;
    if (open) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* dialog = new CommSetupDialog(console, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so the rest of the console stays usable while the setup is open.
    dialog->setWindowModality(Qt::NonModal);
    open = dialog;
    dialog->show();
    // load() runs after show(), so CommSetup::open() is called for a dialog already on screen.
    dialog->load();
    return dialog;
}

} // namespace mapvale
