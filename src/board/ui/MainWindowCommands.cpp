// The main window as the operator's command post: its menus, its toolbar,
// the question that clears the board, and the debug area's raw frame sender.

#include "board/BoardModel.h"
#include "board/ui/MainWindow.h"
#include "config/ui/AboutDialog.h"
#include "config/ui/CommSetupDialog.h"
#include "config/ui/HelpWindow.h"
#include "config/ui/TechnicalSupport.h"
#include "config/ui/ThemePalette.h"
#include "console/Console.h"
#include "events/CommandState.h"
#include "map/ui/MapPanel.h"
#include "tx/CommandKinds.h"
#include "tx/CommandMode.h"
#include "tx/ui/Frm5510SendText.h"
#include "tx/ui/FrmCommands.h"
#include "tx/ui/FrmSend.h"
#include "tx/ui/FrmVehicleNum.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>

#include <optional>

namespace mapvale {

namespace {

// The question's text is built on the first call and then handed out by reference;
// mnuClearStatus_Click shows it as the message box's text.
const QString& clearStatusQuestion() {
    static const QString text =
        QStringLiteral("Are You Sure You Want Clear The Vehicle Status Window?");
    return text;
}

// One byte as one or two hexadecimal digits. Letters are upper-cased as
// they are typed, so what the box shows is what is sent.
class HexByteValidator final : public QRegularExpressionValidator {
public:
    // The pattern accepts nothing, one or two digits from 0-9 and A-F, so an empty box is
    // acceptable. The box passed as parent owns the validator, which goes with it.
    explicit HexByteValidator(QObject* parent)
        : QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-F]{0,2}")), parent) {
    }

    // The text is upper-cased in place before the match, so typing "a" leaves "A" in the box and
    // it passes. "g" becomes "G", which can never match, so the keystroke is refused, and a third
    // character is refused in the same way.
    State validate(QString& input, int& pos) const override {
        input = input.toUpper();
        return QRegularExpressionValidator::validate(input, pos);
    }
};

// The toolbar's drawn icons, in the ink of the window's text.
QIcon drawIcon(const QString& key, const QColor& ink) {
    // A transparent 24 by 24 pixmap, so only the strokes show; the pen of ink, two pixels wide,
    // serves the line drawings, and Help replaces it.
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, 2));
    // Any key other than Help and Poll GPS gets the magnifier. Only "Zoom In" adds the vertical
    // stroke, so "Zoom Out" and any other key show a minus.
    if (key == u"Help") {
        // A question mark in a blue disc.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1f, 0x5f, 0xbf));
        // Inset by 1.5 so the anti-aliased edge of the 21 pixel disc stays inside the 24 pixel
        // square.
        painter.drawEllipse(QRectF(1.5, 1.5, 21, 21));
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(16);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, QStringLiteral("?"));
    } else if (key == u"Poll GPS") {
        // A map pin under a position fix's cross hairs.
        painter.drawEllipse(QRectF(4, 4, 16, 16));
        // Four ticks, one from each edge, reach past the ring (radius 8 about 12,12) towards the
        // centre.
        painter.drawLine(QPointF(12, 0.5), QPointF(12, 6));
        painter.drawLine(QPointF(12, 18), QPointF(12, 23.5));
        painter.drawLine(QPointF(0.5, 12), QPointF(6, 12));
        painter.drawLine(QPointF(18, 12), QPointF(23.5, 12));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xd0, 0x20, 0x20));
        // The red dot is 7 across, centred on 12,12, inside the ring.
        painter.drawEllipse(QRectF(8.5, 8.5, 7, 7));
    } else {
        // A magnifying glass with a plus or a minus.
        painter.drawEllipse(QRectF(3, 3, 13, 13));
        // The handle starts just outside the lens (centre 9.5,9.5, radius 6.5) and runs towards
        // the lower right corner.
        painter.drawLine(QPointF(14.5, 14.5), QPointF(21, 21));
        // The minus runs through the lens centre, 3 pixels either side; the plus adds the same
        // stroke turned upright.
        painter.drawLine(QPointF(6.5, 9.5), QPointF(12.5, 9.5));
        if (key == u"Zoom In")
            painter.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 12.5));
    }
    return QIcon(pixmap);
}

// The key is also the action's text, object name and data: Toolbar1_ButtonClick and toolbarButton
// find a button by its data, and applyAccess finds it by its object name.
struct ToolbarButton {
    const char* key;
    // Drawn when the style has none that says what the button is.
    std::optional<QStyle::StandardPixmap> icon;
    // What the button does and its key, for its tooltip.
    const char* tip;
};

// In toolbar order.
const ToolbarButton kCommandButtons[] = {
    {"Help", std::nullopt, "Help: opens the help window on the board (F1)"},
    {"Send 4410 Text", QStyle::SP_FileDialogDetailedView,
     "Send 4410 Text: a text message of up to 4 lines to a 4410 terminal (F8)"},
    {"Send 5510 Text", QStyle::SP_FileDialogContentsView,
     "Send 5510 Text: a text message of up to 6 lines to a 5510 terminal (F9)"},
    {"Select Call", QStyle::SP_MessageBoxInformation,
     "Select Call: calls one vehicle by its ID (F4)"},
    {"Interrogate", QStyle::SP_MessageBoxQuestion,
     "Interrogate: asks a vehicle for its status (F5)"},
    {"Horn Honk", QStyle::SP_MediaVolume, "Horn Honk: sounds a vehicle's horn (F7)"},
    {"Poll GPS", std::nullopt,
     "Poll GPS: asks a vehicle for its position and puts it on the map (F6)"},
};
// The second group follows a separator; none of these keys is handled by name in
// Toolbar1_ButtonClick, so each goes to the map.
const ToolbarButton kMapButtons[] = {
    {"Pan Down", QStyle::SP_ArrowDown, "Pan Down: moves the map down by a third of its height"},
    {"Pan Up", QStyle::SP_ArrowUp, "Pan Up: moves the map up by a third of its height"},
    {"Pan Left", QStyle::SP_ArrowLeft, "Pan Left: moves the map left by a third of its width"},
    {"Pan Right", QStyle::SP_ArrowRight, "Pan Right: moves the map right by a third of its width"},
    {"Zoom In", std::nullopt, "Zoom In: shows the map closer, one level in"},
    {"Zoom Out", std::nullopt, "Zoom Out: shows more of the map, one level out"},
};

} // namespace

// Builds the menu bar in the order Program, Dispatch, Dealer Tools, Configure, Map, Help. It calls
// m_map->fillMenu and sets help topics on m_list1 at once, and Find uses m_filter when triggered,
// so those widgets must already exist.
void MainWindow::buildMenus() {
    auto addMenu = [this](const QString& objectName, const QString& caption) {
        QMenu* menu = menuBar()->addMenu(caption);
        menu->setObjectName(objectName);
        return menu;
    };
    // The handler is generic, so both plain lambdas and the Beep item's bool lambda fit. The
    // window is the connection's context, and an empty key sequence means no shortcut. The action
    // is returned so the Beep item can be kept.
    auto addItem = [this](QMenu* menu, const QString& objectName, const QString& caption,
                          const QKeySequence& shortcut, auto handler) {
        QAction* item = menu->addAction(caption);
        item->setObjectName(objectName);
        item->setShortcut(shortcut);
        connect(item, &QAction::triggered, this, handler);
        return item;
    };
    // Dispatch items and the toolbar open their dialogs window modal; the Dealer Tools items pass
    // !modal.
    const bool modal = true;

    QMenu* program = addMenu(QStringLiteral("mnuProgram"), QStringLiteral("&Program"));
    addItem(program, QStringLiteral("mnuExit"), QStringLiteral("E&xit Program"), {},
            [this] { close(); });

    QMenu* dispatch = addMenu(QStringLiteral("mnuDispatch"), QStringLiteral("&Dispatch"));
    // Selecting the filter's text lets the next keystrokes replace the old filter rather than add
    // to it.
    addItem(dispatch, QStringLiteral("mnuFind"), QStringLiteral("&Find Vehicle"),
            QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
                m_filter->setFocus(Qt::ShortcutFocusReason);
                m_filter->selectAll();
            });
    dispatch->addSeparator();
    // This only asks the question; the board is cleared in the answer's handler.
    addItem(dispatch, QStringLiteral("mnuClearStatus"),
            QStringLiteral("C&lear Vehicle Status Window"), QKeySequence(Qt::CTRL | Qt::Key_C),
            [this] { mnuClearStatus_Click(); });
    // The object names here (mnuPage and the rest) are the ones applyAccess enables or disables,
    // so renaming one takes it out of access control.
    addItem(dispatch, QStringLiteral("mnuPage"), QStringLiteral("&Select Call"),
            QKeySequence(Qt::Key_F4), [this] { openVehicleNum(CommandMode::SelectCall, modal); });
    addItem(dispatch, QStringLiteral("mnuInterrogate"), QStringLiteral("&Interrogate"),
            QKeySequence(Qt::Key_F5),
            [this] { openVehicleNum(CommandMode::InterrogateStatus, modal); });
    addItem(dispatch, QStringLiteral("mnuPollGPS"), QStringLiteral("&Poll GPS Position"),
            QKeySequence(Qt::Key_F6),
            [this] { openVehicleNum(CommandMode::PollGpsPosition, modal); });
    addItem(dispatch, QStringLiteral("mnuMHornHonk"), QStringLiteral("&Horn Honk"),
            QKeySequence(Qt::Key_F7), [this] { openVehicleNum(CommandMode::HornHonk, modal); });
    addItem(dispatch, QStringLiteral("mnuSendMsg"), QStringLiteral("Send Text Message &4410"),
            QKeySequence(Qt::Key_F8), [this] { openSendText4410(); });
    addItem(dispatch, QStringLiteral("mnu3SendText"), QStringLiteral("Send Text Message &5510"),
            QKeySequence(Qt::Key_F9), [this] { openSendText5510(); });
    dispatch->addSeparator();
    // Commands opens without blocking and without a vehicle; see openCommands.
    addItem(dispatch, QStringLiteral("mnuCommands"), QStringLiteral("&Commands"),
            QKeySequence(Qt::CTRL | Qt::Key_K), [this] { openCommands(); });

    QMenu* dealer = addMenu(QStringLiteral("mnuDealer"), QStringLiteral("Dealer &Tools"));
    // These open without blocking. If the dialog is already showing in another mode,
    // openVehicleNum hides it and opens it again in the new one.
    addItem(dealer, QStringLiteral("mnuStunTolvan"), QStringLiteral("&Stun (Disable) Tolvan Unit"),
            {}, [this] { openVehicleNum(CommandMode::StunTolvan, !modal); });
    addItem(dealer, QStringLiteral("mnuEnableTolvan"), QStringLiteral("&Enable stunned Tolvan"), {},
            [this] { openVehicleNum(CommandMode::EnableTolvan, !modal); });

    QMenu* configure = addMenu(QStringLiteral("mnuConfigure"), QStringLiteral("&Configure"));
    addItem(configure, QStringLiteral("mnuCommSetup"), QStringLiteral("&Communications Setup"), {},
            [this] { showCommSetup(m_console, this); });
    // Plain status reports beep unless this is off; alarms always sound.
    m_mnuStatusBeep = addItem(configure, QStringLiteral("mnuStatusBeep"),
                              QStringLiteral("&Beep on Status Reports"), {},
                              [this](bool on) { m_console.setStatusBeep(on); });
    // The item starts checked. setChecked emits toggled, not triggered, so the console is not told
    // here; only the operator's clicks reach setStatusBeep.
    m_mnuStatusBeep->setCheckable(true);
    m_mnuStatusBeep->setChecked(true);
    buildThemeMenu(configure);

    QMenu* map = addMenu(QStringLiteral("mnuMap"), QStringLiteral("&Map"));
    // The map fills its own menu. The loop gives Ctrl+M to the item named mnuMapWindow if there is
    // one; otherwise it does nothing.
    m_map->fillMenu(map);
    // The map in a window of its own, where it can be as large as a screen.
    for (QAction* item : map->actions())
        if (item->objectName() == u"mnuMapWindow")
            item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));

    QMenu* help = addMenu(QStringLiteral("mnuHelp"), QStringLiteral("&Help"));
    addItem(help, QStringLiteral("mnuAbout"), QStringLiteral("&About"), {},
            [this] { showAbout(m_console, this); });
    addItem(help, QStringLiteral("mnuSupport"), QStringLiteral("Technical &Support"), {},
            [this] { showTechnicalSupport(m_console, this); });

    // Context help of the window: "~GENERAL", or "~STATUSLIST" on the board;
    // F1 opens the help window on it.
    setHelpTopic(this, QStringLiteral("~GENERAL"));
    // The board has its own help topic, so context help over it differs from the rest of the
    // window.
    setHelpTopic(m_list1, QStringLiteral("~STATUSLIST"));
    enableContextHelp(m_console, this);
}

// Finds actions by object name among all of within's descendants, so it serves both the whole
// window (menus and toolbar) and one vehicle's menu. Names that within lacks are skipped, and
// actions it does not name (Find, Clear, the map's, the theme's) keep their state. Toolbar buttons
// are caught because their object names are their keys.
void MainWindow::applyAccess(QWidget* within) {
    const DeskAccess& access = m_console.access();
    const auto enable = [within](std::initializer_list<const char*> names, bool on) {
        for (const char* name : names)
            for (QAction* item : within->findChildren<QAction*>(QLatin1String(name)))
                item->setEnabled(on);
    };
    // Command rights govern Select Call, Interrogate, Poll GPS, Horn Honk and both Tolvan commands
    // in every place they appear; text rights govern both text dialogs.
    const bool command = access.allows(Action::Command);
    const bool text = access.allows(Action::Text);
    enable({"mnuPage", "mnuInterrogate", "mnuPollGPS", "mnuMHornHonk", "mnuStunTolvan",
            "mnuEnableTolvan", "mnuUnitPage", "mnuUnitInterrogate", "mnuUnitPollGPS",
            "mnuUnitHornHonk", "mnuUnitStunTolvan", "mnuUnitEnableTolvan", "Select Call",
            "Interrogate", "Horn Honk", "Poll GPS"},
           command);
    enable({"mnuSendMsg", "mnu3SendText", "mnuUnitSendMsg", "mnuUnit3SendText", "Send 4410 Text",
            "Send 5510 Text"},
           text);
    // The Settings right covers only Communications Setup.
    enable({"mnuCommSetup"}, access.allows(Action::Settings));
    // Command1 is a push button, not an action, so findChildren<QAction*> never reaches it; it is
    // set only when the whole window is covered.
    if (within == this)
        m_command1->setEnabled(command);
}

// The separator is added only when the toolbar already holds actions, so it falls between the
// command group and the map group. Each button takes the style's standard icon when it names one;
// otherwise drawnIcon draws it (Help, Poll GPS, Zoom In, Zoom Out).
void MainWindow::buildToolbar() {
    const auto addButtons = [this](const auto& buttons) {
        if (!m_toolbar->actions().isEmpty())
            m_toolbar->addSeparator();
        for (const ToolbarButton& button : buttons) {
            const QString key = QLatin1String(button.key);
            QAction* action = m_toolbar->addAction(
                button.icon ? style()->standardIcon(*button.icon) : drawnIcon(key), key);
            action->setObjectName(key);
            action->setData(key);
            action->setToolTip(QLatin1String(button.tip));
            connect(action, &QAction::triggered, this,
                    [this, action] { Toolbar1_ButtonClick(action); });
        }
    };
    addButtons(kCommandButtons);
    addButtons(kMapButtons);
}

QIcon MainWindow::drawnIcon(const QString& key) const {
    // The application's palette: a window takes a new one from the event
    // loop, after the theme has said it changed.
    return drawIcon(key, QApplication::palette(this).color(QPalette::WindowText));
}

// The action group is exclusive by default, so one theme item is checked at a time. Each item
// carries its choice's key as data and in its object name, after "mnuTheme". No item is checked
// here.
void MainWindow::buildThemeMenu(QMenu* configure) {
    QMenu* theme = configure->addMenu(QStringLiteral("&Theme"));
    theme->setObjectName(QStringLiteral("mnuTheme"));
    auto* group = new QActionGroup(theme);
    for (Theme::Choice choice :
         {Theme::Choice::Desktop, Theme::Choice::Light, Theme::Choice::Dark}) {
        QAction* item = theme->addAction(Theme::choiceCaption(choice));
        item->setObjectName(QStringLiteral("mnuTheme") + Theme::choiceKey(choice));
        item->setData(Theme::choiceKey(choice));
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, choice] { chooseTheme(choice); });
    }
}

// The choice is stored before it is applied, and followTheme then brings the window's own pieces
// (drawn icons, alert colours) to the new palette.
void MainWindow::chooseTheme(Theme::Choice choice) {
    storeThemeChoice(m_console.store(), choice);
    mapvale::applyTheme(choice);
    followTheme();
}

// Keys already in the menu are gathered first, so no item is given one that another already holds.
// Items then get letters in menu order, so earlier items choose first. Comparison is in lower
// case. Example: with "&Zoom" present, "Zoom to Fit" skips "z" and becomes "Z&oom to Fit".
// Separators, empty captions and captions with a key of their own are left as they are.
void MainWindow::giveAccessKeys(QMenu* menu) {
    // The letter after a single '&' ("&&" is a plain ampersand).
    const auto accessKey = [](const QString& text) -> QChar {
        // The loop stops one short of the end, so a lone '&' at the end of a caption gives no key.
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != u'&')
                continue;
            if (text[i + 1] != u'&')
                return text[i + 1].toLower();
            // Skips the second '&' of a pair, so "&&x" does not make x the key.
            ++i;
        }
        return {};
    };
    QSet<QChar> taken;
    for (const QAction* item : menu->actions())
        if (const QChar key = accessKey(item->text()); !key.isNull())
            taken.insert(key);
    for (QAction* item : menu->actions()) {
        const QString text = item->text();
        if (item->isSeparator() || text.isEmpty() || !accessKey(text).isNull())
            continue;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar letter = text[i].toLower();
            // Spaces and punctuation cannot be access keys, so they are passed over, like letters
            // already taken.
            if (!letter.isLetterOrNumber() || taken.contains(letter))
                continue;
            taken.insert(letter);
            QString keyed = text;
            keyed.replace(QStringLiteral("&"), QStringLiteral("&&"));
            // Where the letter now stands, after any doubled ampersands.
            keyed.insert(i + text.left(i).count(u'&'), u'&');
            item->setText(keyed);
            break;
        }
    }
}

// A linear search over the toolbar's actions by data; returns null when no button carries the key.
QAction* MainWindow::toolbarButton(const QString& key) const {
    for (QAction* button : m_toolbar->actions()) {
        if (button->data().toString() == key)
            return button;
    }
    return nullptr;
}

// Dispatches on the data key. The command buttons always open their dialogs window modal, like the
// Dispatch menu. Help names the general topic before it opens the help window. Every other key,
// map or not, is handed to the map.
void MainWindow::Toolbar1_ButtonClick(QAction* button) {
    const QString key = button->data().toString();
    if (key == u"Help") {
        m_console.setHelpKey(QStringLiteral("~GENERAL"));
        ShowHelp(m_console, this);
    } else if (key == u"Send 4410 Text") {
        openSendText4410();
    } else if (key == u"Send 5510 Text") {
        openSendText5510();
    } else if (key == u"Select Call") {
        openVehicleNum(CommandMode::SelectCall, true);
    } else if (key == u"Interrogate") {
        openVehicleNum(CommandMode::InterrogateStatus, true);
    } else if (key == u"Horn Honk") {
        openVehicleNum(CommandMode::HornHonk, true);
    } else if (key == u"Poll GPS") {
        openVehicleNum(CommandMode::PollGpsPosition, true);
    } else {
        m_map->toolbarButton(key); // pan by a third, zoom by a level
    }
}

// Asks for the fully selected rows' index in the vehicle ID column of the view's model (the
// proxies), so the sort does not matter. With several rows selected, the first one listed wins.
QString MainWindow::selectedUnit() const {
    const QModelIndexList rows = m_list1->selectionModel()->selectedRows(BoardModel::VehicleId);
    return rows.isEmpty() ? QString() : rows.first().data(BoardModel::UnitIdRole).toString();
}

// A new menu is built each time and deleted when it closes. popup returns at once. Every item
// captures unit by value, so it acts on this vehicle even if the selection moves meanwhile.
void MainWindow::showUnitMenu(const QString& unit, const QPoint& globalPos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuUnit"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The section's caption names the vehicle the items act on.
    menu->addSection(QStringLiteral("Vehicle %1").arg(unit));
    const auto addItem = [this, menu](const QString& objectName, const QString& caption,
                                      auto handler) {
        QAction* item = menu->addAction(caption);
        item->setObjectName(objectName);
        connect(item, &QAction::triggered, this, handler);
    };
    addItem(QStringLiteral("mnuUnitPage"), QStringLiteral("Select Call"),
            [this, unit] { openVehicleNum(CommandMode::SelectCall, true, unit); });
    addItem(QStringLiteral("mnuUnitInterrogate"), QStringLiteral("Interrogate"),
            [this, unit] { openVehicleNum(CommandMode::InterrogateStatus, true, unit); });
    addItem(QStringLiteral("mnuUnitPollGPS"), QStringLiteral("Poll GPS Position"),
            [this, unit] { openVehicleNum(CommandMode::PollGpsPosition, true, unit); });
    addItem(QStringLiteral("mnuUnitHornHonk"), QStringLiteral("Horn Honk"),
            [this, unit] { openVehicleNum(CommandMode::HornHonk, true, unit); });
    menu->addSeparator();
    addItem(QStringLiteral("mnuUnitSendMsg"), QStringLiteral("Send Text Message 4410"),
            [this, unit] { openSendText4410(unit); });
    addItem(QStringLiteral("mnuUnit3SendText"), QStringLiteral("Send Text Message 5510"),
            [this, unit] { openSendText5510(unit); });
    menu->addSeparator();
    addItem(QStringLiteral("mnuUnitStunTolvan"), QStringLiteral("Stun (Disable) Tolvan Unit"),
            [this, unit] { openVehicleNum(CommandMode::StunTolvan, false, unit); });
    addItem(QStringLiteral("mnuUnitEnableTolvan"), QStringLiteral("Enable stunned Tolvan"),
            [this, unit] { openVehicleNum(CommandMode::EnableTolvan, false, unit); });
    // The separator before the added items appears only when there are some.
    if (!m_unitMenuItems.isEmpty())
        menu->addSeparator();
    for (const UnitMenuItem& extra : std::as_const(m_unitMenuItems))
        addItem(extra.objectName, extra.caption, [act = extra.act, unit] { act(unit); });
    // Access is applied to this menu alone, using the mnuUnit names listed in applyAccess.
    applyAccess(menu);
    menu->popup(globalPos);
}

// Giving the widget that is already shown does nothing. A previous widget is hidden but left in
// the splitter, since the caller owns it.
void MainWindow::setBesideBoard(QWidget* widget) {
    if (m_beside == widget)
        return;
    if (m_beside) {
        // Dropping its destroyed connection keeps its later deletion from showing the map while
        // another widget is in its place.
        disconnect(m_beside, &QObject::destroyed, this, nullptr);
        m_beside->hide();
    }
    m_beside = widget;
    if (!widget) {
        m_map->show();
        return;
    }
    // The widget takes the map's width; the board keeps its own.
    const QList<int> before = m_boardAndMap->sizes();
    const int mapAt = m_boardAndMap->indexOf(m_map);
    m_boardAndMap->insertWidget(mapAt + 1, widget);
    m_map->hide();
    widget->show();
    QList<int> sizes = before;
    // Example: with sizes [800, 400] and the map at 1, the new widget is inserted with 400, giving
    // [800, 400, 400], and the map's slot becomes 0, giving [800, 0, 400].
    sizes.insert(mapAt + 1, before.value(mapAt));
    sizes[mapAt] = 0;
    m_boardAndMap->setSizes(sizes);
    // m_beside is a QPointer, so it clears itself when the widget goes; this shows the map again.
    connect(widget, &QObject::destroyed, this, [this] { m_map->show(); });
}

void MainWindow::addUnitMenuItem(const QString& objectName, const QString& caption,
                                 std::function<void(const QString& unit)> act) {
    // Items are kept in the order added, with no check for duplicates, and appear in each vehicle
    // menu opened afterwards.
    m_unitMenuItems.append({objectName, caption, std::move(act)});
}

// One dialog serves every mode. It is made on first use and made again if it has been deleted,
// since the QPointer then reads null. open() makes it window modal, so the non-modal path must set
// NonModal explicitly, or a dialog once opened modally would stay so.
void MainWindow::openVehicleNum(int commandMode, bool modal, const QString& unit) {
    if (!m_frmVehicleNum)
        m_frmVehicleNum = new FrmVehicleNum(m_console, this);
    FrmVehicleNum* dialog = m_frmVehicleNum;
    // A dialog still open (a Dealer Tools one) starts over in the new mode;
    // its modality can only change while it is hidden.
    if (dialog->isVisible())
        dialog->hide();
    dialog->setCommandMode(commandMode);
    // An explicit unit wins; otherwise the board's selection is used, which may be empty.
    dialog->setVehicleOnOpen(unit.isEmpty() ? selectedUnit() : unit);
    if (modal) {
        dialog->open();
    } else {
        dialog->setWindowModality(Qt::NonModal);
        dialog->show();
    }
    dialog->raise();
    dialog->activateWindow();
}

// Unlike openVehicleNum, a dialog already showing is only raised: it keeps its vehicle and text,
// and unit is ignored.
void MainWindow::openSendText4410(const QString& unit) {
    if (!m_frmSend)
        m_frmSend = new FrmSend(m_console, this);
    if (!m_frmSend->isVisible()) {
        m_frmSend->setVehicleOnOpen(unit.isEmpty() ? selectedUnit() : unit);
        m_frmSend->open();
    }
    m_frmSend->raise();
    m_frmSend->activateWindow();
}

void MainWindow::openSendText5510(const QString& unit) {
    if (!m_frm5510SendText)
        m_frm5510SendText = new Frm5510SendText(m_console, this);
    if (!m_frm5510SendText->isVisible()) {
        m_frm5510SendText->setVehicleOnOpen(unit.isEmpty() ? selectedUnit() : unit);
        m_frm5510SendText->open();
    }
    m_frm5510SendText->raise();
    m_frm5510SendText->activateWindow();
}

// Shown without blocking and without a vehicle; a second call only raises it.
void MainWindow::openCommands() {
    if (!m_frmCommands)
        m_frmCommands = new FrmCommands(m_console, this);
    m_frmCommands->show();
    m_frmCommands->raise();
    m_frmCommands->activateWindow();
}

// Only a command's first Queued report (try 0) is shown; retries and later states are left to the
// Commands window. Example: kind caption, unit "12" and id 7 give "<caption> for 12 queued
// (command 7)" for 15 seconds.
void MainWindow::commandChanged(const CommandState& change) {
    // A dialog that queued a command closes at once; the status bar says
    // what became of it, and the Commands window follows it from there.
    if (change.state != CommandState::State::Queued || change.tryNumber != 0)
        return;
    statusBar()->showMessage(QStringLiteral("%1 for %2 queued (command %3)")
                                 .arg(CommandKindCaption(change.kind), change.unit)
                                 .arg(change.id),
                             kCommandQueuedMessageMs);
}

// The box deletes itself when closed. open() makes it window modal and returns at once, so the
// answer arrives in finished.
void MainWindow::mnuClearStatus_Click() {
    auto* question = new QMessageBox(QMessageBox::Critical, windowTitle(), clearStatusQuestion(),
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("clearStatusQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Enter alone does not wipe the board.
    question->setDefaultButton(QMessageBox::No);
    connect(question, &QDialog::finished, this, [this](int answer) {
        // Any answer but No clears the board.
        if (answer != QMessageBox::No)
            m_console.clearBoard();
    });
    question->open();
}

// The right-click handler works in viewport coordinates, which mapToGlobal turns into the menu's
// place on the screen.
void MainWindow::setUpUnitMenu() {
    m_list1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex cell = m_list1->indexAt(pos);
        // A click below the last row or outside any cell opens nothing.
        if (!cell.isValid())
            return;
        // The row is selected first, so the dialogs and selectedUnit agree with the menu's
        // vehicle.
        m_list1->selectRow(cell.row());
        const QString unit =
            cell.siblingAtColumn(BoardModel::VehicleId).data(BoardModel::UnitIdRole).toString();
        // A row whose vehicle ID column holds no unit gets no menu.
        if (!unit.isEmpty())
            showUnitMenu(unit, m_list1->viewport()->mapToGlobal(pos));
    });
}

// Each of the six boxes must already exist; each owns its own validator.
void MainWindow::setUpRawFrameSender() {
    for (QLineEdit* box : m_text1)
        box->setValidator(new HexByteValidator(box));
    connect(m_command1, &QPushButton::clicked, this, &MainWindow::Command1_Click);
}

// All six boxes go to the console in order, empty ones included. A returned text is the console's
// reason for not sending, and it is shown; no text means the frame was sent.
void MainWindow::Command1_Click() {
    QStringList boxes;
    for (const QLineEdit* box : m_text1)
        boxes.append(box->text());
    if (const std::optional<QString> refusal = m_console.sendRawFrame(boxes))
        m_console.showMessage(*refusal);
}

// Builds one of three messages. .arg(device) applies only to the two "First start" texts chosen by
// the inner test, not to the no-port text.
void MainWindow::askForPort() {
    const QString device = m_console.portDeviceName();
    const QString tried =
        device.isEmpty()
            ? QStringLiteral("No serial port is chosen yet.")
            : (m_console.portState() == Console::PortState::Open
                   ? QStringLiteral("First start: %1 was opened as the usual first port.")
                   : QStringLiteral("First start: %1, the usual first port, could not be opened."))
                  .arg(device);
    m_portStatus->setText(
        tried +
        QStringLiteral(" Choose the port the interface unit is on in Communications Setup."));
    // Fixed colours, set whatever the theme, so the notice stands out in light and dark alike.
    m_portStatus->setStyleSheet(QStringLiteral("color: black; background: #ffd24d;"));
    // Communications Setup opens straight away so the dispatcher can choose the port.
    showCommSetup(m_console, this);
}

} // namespace mapvale
