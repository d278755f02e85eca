// Areas on the map (drawn, edited, shown and hidden), the Areas window's
// files and the Rules window's editor.

#include "core/ManualClock.h"
#include "map/MapFleet.h"
#include "map/Projection.h"
#include "map/ui/MapView.h"
#include "rules/AreaFiles.h"
#include "rules/RuleBook.h"
#include "rules/ui/AreaOverlay.h"
#include "rules/ui/AreasWindow.h"
#include "rules/ui/RulesWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Every view in these tests is centred here, and expectedPlace measures each pixel's offset from
// this point, so the view and the expected places agree only while both use it.
const mercator::LatLon kCentre{39.7392, -104.9903};
// At zoom 14 the world is 256 × 2^14 = 4,194,304 pixels wide, so kPixelDegrees is 360 / 4,194,304,
// about 0.0000858 degrees, one pixel of longitude.
constexpr int kZoom = 14;
// Degrees of longitude a pixel is wide at kZoom.
const double kPixelDegrees = 360.0 / (256.0 * std::pow(2.0, kZoom));

// The place under a pixel of a 600 by 400 view centred on kCentre: a pixel
// is kPixelDegrees of longitude, and of latitude that times the cosine of
// the latitude (mercator, near enough over a few hundred pixels).
GeoPoint expectedPlace(QPointF pixel) {
    // The latitude goes to radians for std::cos. Pixel (300, 200), the view's middle, gives
    // kCentre unchanged. Pixel (400, 200) adds 100 × 0.0000858, about 0.00858 degrees, of
    // longitude, and its latitude stays the same.
    const double rad = kCentre.lat * 3.14159265358979 / 180.0;
    return {kCentre.lat - (pixel.y() - 200) * kPixelDegrees * std::cos(rad),
            kCentre.lon + (pixel.x() - 300) * kPixelDegrees};
}

// `button` is the button whose state changed and `held` is the set still down after the event.
// sendEvent delivers the event at once, so the widget has handled it before this returns and no
// event loop has to run.
void sendMouse(QWidget& widget, QEvent::Type type, QPointF pos, Qt::MouseButton button,
               Qt::MouseButtons held) {
    QMouseEvent event(type, pos, widget.mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// A drag with the left button, in steps.
void drag(QWidget& widget, QPointF from, QPointF to) {
    // A press, then four moves, each a quarter of the way further. From (300, 200) to (340, 230)
    // that is (310, 207.5), (320, 215), (330, 222.5) and (340, 230). The moves name no changed
    // button but keep the left one held, as a real drag does.
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        sendMouse(widget, QEvent::MouseMove, from + (to - from) * step / 4.0, Qt::NoButton,
                  Qt::LeftButton);
    // Released at the end point, with no button left held.
    sendMouse(widget, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Press and release at one point with no move between them. The tests below expect this to add a
// corner or select, where a drag moves the map or an area instead.
void click(QWidget& widget, QPointF at) {
    sendMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Closes each top-level QMessageBox, so a box one window raised is not still open when later
// checks search for one.
void closeMessages() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget))
            widget->close();
}

// A 600 by 400 MapView over an empty fleet and a manual clock, with an AreaOverlay that reads and
// writes the areas in `book`.
class AreaMapTest : public ::testing::Test {
protected:
    // The size and view must be the ones expectedPlace assumes (600 by 400, centred on kCentre at
    // kZoom), or every pixel-to-place check is off.
    void SetUp() override {
        view.resize(600, 400);
        view.setView(kCentre, kZoom);
        view.addOverlay(&overlay);
    }

    // The corners are the places under pixels (200, 100), (400, 100), (400, 300) and (200, 300): a
    // 200 by 200 pixel square around the view's middle, in that order, so ring[0] is the top-left
    // corner.
    Area square(const QString& colour = QStringLiteral("#00ff00")) const {
        Area area;
        area.id = QStringLiteral("yard");
        area.name = QStringLiteral("Yard");
        area.colour = colour;
        for (const QPointF pixel :
             {QPointF(200, 100), QPointF(400, 100), QPointF(400, 300), QPointF(200, 300)}) {
            const GeoPoint place = expectedPlace(pixel);
            area.ring << place;
        }
        return area;
    }
    // Paints the view into an off-screen image, so pixel colours can be compared without a window
    // shown. The painter is ended so the image is finished before it is returned.
    QImage frame() {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        view.paint(painter);
        painter.end();
        return image;
    }

    // Members are built in the order they are declared. The fleet and clock come before the view
    // that takes them, and the book before the overlay that takes it.
    MapFleet fleet;
    ManualClock clock;
    RuleBook book;
    MapView view{fleet, clock};
    AreaOverlay overlay{book};
};

void expectNear(const GeoPoint& got, const GeoPoint& want) {
    EXPECT_NEAR(got.latitude, want.latitude, kPixelDegrees);
    EXPECT_NEAR(got.longitude, want.longitude, kPixelDegrees);
}

// One pass ends the polygon with a double click, the other with Enter. Each pass empties the book
// first, so it starts with no areas.
TEST_F(AreaMapTest, APolygonDrawnByClicksIsKeptWithItsCorners) {
    const QList<QPointF> corners{{150, 120}, {420, 90}, {380, 310}, {170, 280}};
    for (const bool byDoubleClick : {false, true}) {
        SCOPED_TRACE(byDoubleClick ? "ended by a double click" : "ended by Enter");
        book.replaceAll({}, {});
        // The spy is made anew on each pass, so its count covers only this drawing.
        QSignalSpy ended(&overlay, &AreaOverlay::drawingEnded);
        overlay.startPolygon();
        // Only the first three corners are clicked before the drag; the fourth ends the drawing
        // below.
        for (const QPointF& corner : corners.mid(0, 3))
            click(view, corner);
        // A drag moves the map and adds no corner; the map is put back.
        drag(view, {300, 200}, {340, 230});
        // The four moves of the drag added no corner.
        EXPECT_EQ(overlay.cornersDrawn().size(), 3);
        // The centre is put back so that corners[3] is again the place expectedPlace gives for it.
        view.setView(kCentre, kZoom);
        if (byDoubleClick) {
            // Qt reports a double click as press, release, double-click, release. The click gives
            // the first pair and the two events after it give the rest.
            click(view, corners[3]);
            sendMouse(view, QEvent::MouseButtonDblClick, corners[3], Qt::LeftButton,
                      Qt::LeftButton);
            sendMouse(view, QEvent::MouseButtonRelease, corners[3], Qt::LeftButton, Qt::NoButton);
        } else {
            click(view, corners[3]);
            QTest::keyClick(&view, Qt::Key_Return);
        }
        // Exactly one drawingEnded, whose first argument is the id of the new area, which is also
        // left selected.
        ASSERT_EQ(ended.size(), 1);
        const QString id = ended.first().at(0).toString();
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(overlay.mode(), AreaOverlay::Mode::Idle);
        EXPECT_EQ(overlay.selectedArea(), id);
        const Area* area = book.area(id);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->shape, Area::Shape::Polygon);
        ASSERT_EQ(area->ring.size(), 4);
        // The ring keeps the four corners in the order they were clicked.
        for (int i = 0; i < 4; ++i)
            expectNear(area->ring[i], expectedPlace(corners[i]));
    }

    // Esc stops a drawing and keeps nothing; too few corners are no area.
    overlay.startPolygon();
    // Two corners are too few. Enter leaves the overlay still drawing and Esc ends it, so the book
    // keeps only the area from the second pass.
    click(view, {100, 100});
    click(view, {200, 100});
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(overlay.mode(), AreaOverlay::Mode::DrawPolygon);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(overlay.mode(), AreaOverlay::Mode::Idle);
    EXPECT_EQ(book.areas().size(), 1);
}

// Pressing at the middle gives the centre, and releasing 100 pixels right gives the radius: 100 ×
// metresPerPixel, within two pixels' worth.
TEST_F(AreaMapTest, ACircleTakesItsCentreAndItsRadiusFromTheMouse) {
    overlay.startCircle();
    drag(view, {300, 200}, {400, 200});
    ASSERT_EQ(book.areas().size(), 1);
    const Area& circle = book.areas().first();
    EXPECT_EQ(circle.shape, Area::Shape::Circle);
    expectNear(circle.centre, expectedPlace({300, 200}));
    // The ground length of a pixel at this latitude and zoom, from the same mercator code the view
    // uses.
    const double metresPerPixel = mercator::metresPerPixel(kCentre.lat, kZoom);
    EXPECT_NEAR(circle.radiusMetres, 100 * metresPerPixel, 2 * metresPerPixel);
}

TEST_F(AreaMapTest, DragsChangeTheAreaOnceWhenTheyEnd) {
    const QString id = book.putArea(square());
    overlay.selectArea(id);
    // Counts areaPut. Each drag sends four moves, so a count of one per drag shows the area is put
    // only on release.
    QSignalSpy puts(&book, &RuleBook::areaPut);

    // A corner dragged 30 pixels right and 20 down.
    drag(view, {200, 100}, {230, 120});
    ASSERT_EQ(puts.size(), 1);
    // Only the dragged corner moved. Its neighbour, ring[1], is still at (400, 100).
    expectNear(book.area(id)->ring[0], expectedPlace({230, 120}));
    expectNear(book.area(id)->ring[1], expectedPlace({400, 100}));

    // The whole area dragged from inside: every corner moves alike.
    const mercator::LatLon before = view.center();
    // The press at (300, 200) is inside the square, so the area moves 50 pixels left and the map
    // does not. The corner at (400, 300) ends at (350, 300).
    drag(view, {300, 200}, {250, 200});
    ASSERT_EQ(puts.size(), 2);
    expectNear(book.area(id)->ring[2], expectedPlace({350, 300}));
    EXPECT_EQ(view.center(), before); // the map stayed

    // A right click on a corner takes it away while three stay.
    for (const int corners : {3, 3}) {
        const GeoPoint first = book.area(id)->ring[0];
        const QPoint at = view.toScreen({first.latitude, first.longitude}).toPoint();
        // A context-menu event of Mouse reason at the corner's pixel, delivered straight to the
        // view.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view.mapToGlobal(at));
        QApplication::sendEvent(&view, &menu);
        EXPECT_EQ(book.area(id)->ring.size(), corners);
    }

    // A press outside the area drags the map, as without areas.
    drag(view, {50, 50}, {90, 50});
    // puts is 3: two drags and one removal. The refused removal and this drag of the map put
    // nothing.
    EXPECT_NE(view.center(), before);
    EXPECT_EQ(puts.size(), 3);
}

TEST_F(AreaMapTest, AHiddenAreaIsNotPainted) {
    // The map with no area, for comparing against below.
    const QImage bare = frame();
    const QString id = book.putArea(square());
    // Pixel (250, 150) is inside the square (x 200 to 400, y 100 to 300), where the green fill
    // shows.
    const QColor shown = frame().pixelColor(250, 150);
    EXPECT_GT(shown.green(), shown.red() + 20) << "the fill tints the map green";

    // A copy with visible set to false, put back under the same id.
    Area hidden = *book.area(id);
    hidden.visible = false;
    book.putArea(hidden);
    // The hidden area paints nothing, so the pixel matches the bare map.
    EXPECT_EQ(frame().pixelColor(250, 150), bare.pixelColor(250, 150));
    // Nor can it be selected on the map.
    click(view, {250, 150});
    EXPECT_TRUE(overlay.selectedArea().isEmpty());
}

// Import runs in the background and reports through importEnded. Export reports through
// exportEnded, whose text is empty on success.
TEST(AreasWindowFiles, ImportsGeoJsonAndExportsKml) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString input = dir.filePath(QStringLiteral("areas.geojson"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three features: a polygon with the id area-1, a point with a radius of 400, and a point with
    // no radius.
    file.write(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","id":"area-1","properties":{"name":"Depot","color":"#cc0000"},
         "geometry":{"type":"Polygon","coordinates":[[[-105,39.7],[-104.9,39.7],[-104.9,39.8],[-105,39.7]]]}},
        {"type":"Feature","properties":{"name":"School","radius":400},
         "geometry":{"type":"Point","coordinates":[-104.95,39.75]}},
        {"type":"Feature","properties":{"name":"Pin"},
         "geometry":{"type":"Point","coordinates":[-104.95,39.75]}}]})");
    file.close();

    RuleBook book;
    // The book already holds area-1. After import, area-1 is still named Kept and there are three
    // areas, so Depot is kept beside it under another id.
    Area existing;
    existing.id = QStringLiteral("area-1");
    existing.name = QStringLiteral("Kept");
    existing.shape = Area::Shape::Circle;
    existing.centre = {39.7, -105.0};
    existing.radiusMetres = 100;
    book.putArea(existing);

    AreasWindow window(book, nullptr, nullptr);
    QSignalSpy imported(&window, &AreasWindow::importEnded);
    // importFile returns true when an import starts. A second call while it runs returns false.
    ASSERT_TRUE(window.importFile(input));
    EXPECT_FALSE(window.importFile(input)) << "one file at a time";
    // qWaitFor runs the event loop until the signal arrives, for at most 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !imported.isEmpty(); }, 10000));
    // Two areas were imported, and the problem list names one feature: the pin.
    EXPECT_EQ(imported.first().at(0).toInt(), 2);
    EXPECT_EQ(imported.first().at(1).toStringList().size(), 1); // the pin without a radius
    ASSERT_EQ(book.areas().size(), 3);
    EXPECT_EQ(book.area(QStringLiteral("area-1"))->name, QStringLiteral("Kept"));
    auto* list = window.findChild<QTableWidget*>(QStringLiteral("lstAreas"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount(), 3);
    // Rows follow the book's order: the existing area in row 0, Depot in row 1.
    EXPECT_EQ(list->item(1, AreasWindow::kColumnName)->text(), QStringLiteral("Depot"));
    // Problems are also shown in a message box, which is closed before going on.
    EXPECT_NE(window.findChild<QMessageBox*>(QStringLiteral("msgAreaFileProblems")), nullptr);
    closeMessages();

    // Hiding one in the list hides it in the book; a name typed there is
    // its name, an empty one is refused.
    list->item(1, AreasWindow::kColumnShown)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(book.areas().at(1).visible);
    list->item(1, AreasWindow::kColumnName)->setText(QStringLiteral("Depot East"));
    EXPECT_EQ(book.areas().at(1).name, QStringLiteral("Depot East"));
    // A name of only spaces is refused: the book keeps the old name and the cell is put back to
    // it.
    list->item(1, AreasWindow::kColumnName)->setText(QStringLiteral("  "));
    EXPECT_EQ(book.areas().at(1).name, QStringLiteral("Depot East"));
    EXPECT_EQ(list->item(1, AreasWindow::kColumnName)->text(), QStringLiteral("Depot East"));

    const QString output = dir.filePath(QStringLiteral("areas.kml"));
    // The format comes from the suffix of the name. For a name with no suffix, it comes from the
    // file-type filter chosen.
    EXPECT_EQ(AreasWindow::formatFor(output, QString()), AreasWindow::FileFormat::Kml);
    EXPECT_EQ(AreasWindow::formatFor(dir.filePath(QStringLiteral("x")),
                                     QStringLiteral("KML files (*.kml)")),
              AreasWindow::FileFormat::Kml);
    QSignalSpy exported(&window, &AreasWindow::exportEnded);
    ASSERT_TRUE(window.exportFile(output, AreasWindow::FileFormat::Kml));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exported.isEmpty(); }, 10000));
    EXPECT_TRUE(exported.first().at(0).toString().isEmpty());
    QFile written(output);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray kml = written.readAll();
    EXPECT_TRUE(kml.contains("<kml"));
    // Reading the KML back gives no problems and three areas in the book's order, with the same
    // name, shape and visibility, so the hidden flag survives.
    const AreaFile back = AreaFiles::readKml(kml);
    EXPECT_TRUE(back.problems.isEmpty());
    ASSERT_EQ(back.areas.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.areas[i].name, book.areas()[i].name);
        EXPECT_EQ(back.areas[i].shape, book.areas()[i].shape);
        EXPECT_EQ(back.areas[i].visible, book.areas()[i].visible);
    }

    // A folder that is not there: said, nothing kept.
    exported.clear();
    // The export still starts. The failure comes afterwards, as non-empty text in exportEnded and
    // as a message box.
    ASSERT_TRUE(window.exportFile(dir.filePath(QStringLiteral("no/such/areas.kml")),
                                  AreasWindow::FileFormat::Kml));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exported.isEmpty(); }, 10000));
    EXPECT_FALSE(exported.first().at(0).toString().isEmpty());
    EXPECT_NE(window.findChild<QMessageBox*>(QStringLiteral("msgAreaFileProblems")), nullptr);
    closeMessages();
}

TEST(RulesWindowEditor, SavesASpeedRuleAndRefusesOneWithoutALimit) {
    RuleBook book;
    Area area;
    area.id = QStringLiteral("school");
    area.name = QStringLiteral("School");
    area.shape = Area::Shape::Circle;
    area.centre = {39.7, -105.0};
    area.radiusMetres = 300;
    book.putArea(area);
    RulesWindow window(book, {[] { return QStringList{QStringLiteral("101")}; },
                              [] { return QStringList{QStringLiteral("North")}; }});
    auto* name = window.findChild<QLineEdit*>(QStringLiteral("txtRuleName"));
    auto* kind = window.findChild<QComboBox*>(QStringLiteral("cboRuleKind"));
    auto* limit = window.findChild<QDoubleSpinBox*>(QStringLiteral("spnRuleLimit"));
    auto* minutes = window.findChild<QSpinBox*>(QStringLiteral("spnRuleMinutes"));
    auto* applies = window.findChild<QComboBox*>(QStringLiteral("cboRuleAppliesTo"));
    auto* vehicles = window.findChild<QLineEdit*>(QStringLiteral("txtRuleVehicles"));
    auto* save = window.findChild<QPushButton*>(QStringLiteral("cmdSaveRule"));
    auto* problem = window.findChild<QLabel*>(QStringLiteral("lblRuleProblem"));
    auto* list = window.findChild<QTableWidget*>(QStringLiteral("lstRules"));
    // All nine widgets must be found before any of them is used.
    for (QObject* found : std::initializer_list<QObject*>{name, kind, limit, minutes, applies,
                                                          vehicles, save, problem, list})
        ASSERT_NE(found, nullptr);

    name->setText(QStringLiteral("Too fast"));
    // Each kind is stored as its enum's int in the item data, so findData picks it.
    kind->setCurrentIndex(kind->findData(static_cast<int>(Rule::Kind::Speed)));
    EXPECT_TRUE(limit->isVisibleTo(&window));
    EXPECT_FALSE(minutes->isVisibleTo(&window));
    minutes->setValue(25); // hidden for speed: not kept
    // Without a limit: refused, and why is said under the editor.
    limit->setValue(0);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(book.rules().isEmpty());
    Rule noLimit = window.editedRule();
    ASSERT_FALSE(noLimit.problem().isEmpty());
    EXPECT_TRUE(problem->text().contains(noLimit.problem())) << problem->text().toStdString();

    limit->setValue(55);
    // Vehicles typed as "101, 202" are split at the comma and trimmed into two ids.
    applies->setCurrentIndex(applies->findData(static_cast<int>(RulesWindow::AppliesTo::Vehicles)));
    vehicles->setText(QStringLiteral("101, 202"));
    QTest::mouseClick(save, Qt::LeftButton);
    const Rule* saved = book.rule(QStringLiteral("Too fast"));
    ASSERT_NE(saved, nullptr) << problem->text().toStdString();
    EXPECT_EQ(saved->kind, Rule::Kind::Speed);
    EXPECT_EQ(saved->limitMph, 55.0);
    // The 25 typed into the hidden minutes box was dropped.
    EXPECT_EQ(saved->minutes, 0);
    EXPECT_EQ(saved->vehicles, (QStringList{QStringLiteral("101"), QStringLiteral("202")}));
    EXPECT_TRUE(saved->areas.isEmpty());
    // The save went through, yet the label still warns about 202.
    EXPECT_TRUE(problem->text().contains(QStringLiteral("202"))) << "not on the roster";
    ASSERT_EQ(list->rowCount(), 1);
    // Column 2 sums up what the rule applies to, and column 4 holds the enabled check box.
    EXPECT_EQ(list->item(0, 2)->text(), QStringLiteral("Vehicles 101, 202"));

    // Switched off from the list.
    list->item(0, 4)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(book.rule(QStringLiteral("Too fast"))->enabled);

    // An area rule needs an area; a new rule may not take another's name.
    window.newRule();
    name->setText(QStringLiteral("Too fast"));
    kind->setCurrentIndex(kind->findData(static_cast<int>(Rule::Kind::Enters)));
    EXPECT_FALSE(window.save());
    window.edit([] {
        Rule rule;
        rule.name = QStringLiteral("Near school");
        rule.kind = Rule::Kind::Enters;
        return rule;
    }());
    EXPECT_FALSE(window.save());
    EXPECT_EQ(book.rules().size(), 1);
}

} // namespace
