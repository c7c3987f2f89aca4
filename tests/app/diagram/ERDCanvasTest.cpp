/*
 * Exercises ERDCanvas, the widget that draws a diagram's table cards and foreign-key edges,
 * through real mouse, wheel and key events and through its public setters and readers. The fixture
 * hands the canvas a graph and a layout with setGraph, setLayout and then render. Every test
 * repeats that order after changing either, before painting or hit testing. The canvas answers
 * through its onSelect, onMoveNode, onNudge and onViewport callbacks, and the fixture records what
 * they report. Other tests compare cached drawings with fresh ones, count picture redraws, check
 * the export box and the accessibility elements, and one writes screenshots when an environment
 * variable names a folder.
 */
#include "app/diagram/ERDCanvas.h"
#include "app/diagram/ERDNodeText.h"
#include "app/diagram/ERDPictureExport.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace vorn;

namespace {

// Every table here lives in schema public, so the qualified names the menu and accessibility
// checks expect read public.<name>.
ERDTableKey key(const QString& name) {
    return ERDTableKey(QStringLiteral("public"), name);
}

// Columns are named c0, c1, … and typed integer. c0 gets the first flag and c1 the second, in the
// order the screenshot test's column helper calls pk and fk. With the default three columns a card
// lists c0 to c2, and the row arithmetic in later tests counts on that.
ERDGraph::Node node(const QString& name, int columns = 3) {
    ERDGraph::Node n{key(name), {}};
    for (int i = 0; i < columns; ++i)
        n.columns.append({QStringLiteral("c%1").arg(i), QStringLiteral("integer"), i == 0, i == 1});
    return n;
}

// The constraint always targets column c0 of the referenced table, and the referencing side
// defaults to c1, mirroring the c1 → c0 pair of the fixture's edge.
ForeignKeyInfo foreignKey(const QString& from, const QString& to, const QString& name,
                          const QStringList& columns = {QStringLiteral("c1")}) {
    ForeignKeyInfo k;
    k.fromSchema = k.toSchema = QStringLiteral("public");
    k.fromTable = from;
    k.toTable = to;
    k.fromColumns = columns;
    k.toColumns = {QStringLiteral("c0")};
    k.constraintName = name;
    return k;
}

// Three cards in a row, a → b by an edge; c stands apart below.
class CanvasTest : public ::testing::Test {
protected:
    // The widget is 900 × 600 at zoom 1 with zero pan, so widget and content points coincide until
    // a test zooms or pans. a spans x 0–200 and b x 400–600, both at y 0–100, and c sits at y
    // 300–400 under a. Open space such as (300, 200) is where presses pan or clear the selection.
    void SetUp() override {
        canvas.resize(900, 600);
        graph.nodes = {node(QStringLiteral("a")), node(QStringLiteral("b")),
                       node(QStringLiteral("c"))};
        // The pair {1, 0} links row c1 of a to row c0 of b, and the edge hit tests and hover text
        // rely on those rows.
        graph.edges = {{QStringLiteral("a_b_fk"),
                        key(QStringLiteral("a")),
                        key(QStringLiteral("b")),
                        {{1, 0}}}};
        layout.nodes[key(QStringLiteral("a"))] = {ERDRect(0, 0, 200, 100), false};
        layout.nodes[key(QStringLiteral("b"))] = {ERDRect(400, 0, 200, 100), false};
        layout.nodes[key(QStringLiteral("c"))] = {ERDRect(0, 300, 200, 100), false};
        // The owner's part: every callback feeds its answer back as the next input.
        canvas.onSelect = [this](const QSet<ERDTableKey>& keys) {
            selections.append(keys);
            canvas.setSelection(keys);
            canvas.render();
        };
        canvas.onMoveNode = [this](const ERDTableKey& k, const ERDPoint& origin) {
            // Origins are recorded but never applied, so a card stays where the layout puts it and
            // each reported origin is measured from its unchanged frame.
            moves.append({k, origin});
        };
        canvas.onNudge = [this](double dx, double dy) { nudges.append({dx, dy}); };
        canvas.onViewport = [this](double zoom, const ERDPoint& pan) {
            viewports.append({zoom, pan});
        };
        // Content is pushed before show so that the first exposed frame already has cards to paint
        // and to hit.
        push();
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        // Menu commands reach the canvas of the active window only.
        canvas.activateWindow();
        (void)QTest::qWaitForWindowActive(&canvas,
                                          1000); // offscreen windows may never become active
    }

    // Graph first, then layout, then render. A test that changes either one calls this again
    // before asserting anything about painting or hits.
    void push() {
        canvas.setGraph(graph);
        canvas.setLayout(layout);
        canvas.render();
    }

    void press(QPoint at, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mousePress(&canvas, Qt::LeftButton, modifiers, at);
    }
    // The event is built by hand with Qt::LeftButton among the held buttons, so the canvas sees it
    // as a step of a press-drag-release sequence. After a release the same event starts nothing,
    // as the expansion test checks.
    void move(QPoint to) {
        QMouseEvent event(QEvent::MouseMove, to, canvas.mapToGlobal(to), Qt::NoButton,
                          Qt::LeftButton, {});
        QApplication::sendEvent(&canvas, &event);
    }
    void release(QPoint at, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseRelease(&canvas, Qt::LeftButton, modifiers, at);
    }

    ERDCanvas canvas;
    ERDGraph graph;
    ERDLayout layout;
    QList<QSet<ERDTableKey>> selections;
    QList<std::pair<ERDTableKey, ERDPoint>> moves;
    QList<std::pair<double, double>> nudges;
    QList<std::pair<double, ERDPoint>> viewports;
};

TEST_F(CanvasTest, ClickSelectsAloneAndDragsOnlyTheGrabbedCard) {
    canvas.setZoomScale(2);
    canvas.setPanOffset({10, 10});
    push();
    // Card a covers widget (10,10)–(410,210) at zoom 2.
    press({50, 50});
    EXPECT_EQ(selections.last(), QSet<ERDTableKey>{key(QStringLiteral("a"))});
    move({90, 70});
    release({90, 70});
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves.last().first, key(QStringLiteral("a")));
    EXPECT_EQ(moves.last().second, (ERDPoint{20, 10})); // 40 and 20 widget points at zoom 2

    // With a and b selected, a click on b keeps both and the drag reports b alone.
    canvas.setSelection({key(QStringLiteral("a")), key(QStringLiteral("b"))});
    canvas.render();
    selections.clear();
    // b's content x 400 maps to widget 10 + 2 × 400 = 810, so x 850 lands on b. The press keeps
    // the existing two-card selection, which is why no selection is reported.
    press({850, 50});
    move({860, 50});
    release({860, 50});
    EXPECT_TRUE(selections.isEmpty());
    EXPECT_EQ(moves.last().first, key(QStringLiteral("b")));
    // A 10-point widget step is 5 content points, so b goes from (400, 0) to (405, 0). a's earlier
    // reported move was never applied to the layout.
    EXPECT_EQ(moves.last().second, (ERDPoint{405, 0}));
}

TEST_F(CanvasTest, ShiftClickTogglesWithoutDragging) {
    canvas.setSelection({key(QStringLiteral("a"))});
    // At zoom 1 with no pan, (450, 50) is on b, and Shift adds b to the existing a.
    press({450, 50}, Qt::ShiftModifier);
    EXPECT_EQ(selections.last(),
              (QSet<ERDTableKey>{key(QStringLiteral("a")), key(QStringLiteral("b"))}));
    move({470, 60});
    release({470, 60});
    // Shift on the already selected a removes it, leaving b.
    press({50, 50}, Qt::ShiftModifier);
    EXPECT_EQ(selections.last(), QSet<ERDTableKey>{key(QStringLiteral("b"))});
    move({70, 60});
    release({70, 60});
    // Neither Shift press became a drag, although both were followed by moves with the button
    // held.
    EXPECT_TRUE(moves.isEmpty());
}

TEST_F(CanvasTest, EmptySpaceClearsSelectionAndPans) {
    canvas.setSelection({key(QStringLiteral("a"))});
    // (300, 200) lies between a, b and c, so the press reports an empty selection.
    press({300, 200});
    EXPECT_EQ(selections.last(), QSet<ERDTableKey>{});
    move({330, 180});
    release({330, 180});
    // A (30, −20) widget drag moves the pan, which starts at zero, by the same amount at zoom 1.
    EXPECT_EQ(canvas.panOffset(), (ERDPoint{30, -20}));
    ASSERT_FALSE(viewports.isEmpty());
    // The pan reaches the owner through onViewport, with the zoom unchanged at 1.
    EXPECT_EQ(viewports.last().first, 1);
    EXPECT_EQ(viewports.last().second, (ERDPoint{30, -20}));
}

TEST_F(CanvasTest, RubberBandSelectsByWholeFrames) {
    // c is shown collapsed: only its header (300–326) is hit, but a band reaching its laid-out
    // frame (down to 400) selects it.
    canvas.setCollapsed({key(QStringLiteral("c"))});
    canvas.render();
    EXPECT_FALSE(canvas.nodeKey({100, 350}).has_value());
    EXPECT_EQ(canvas.nodeKey({100, 320}), key(QStringLiteral("c")));

    // The band starts at (150, 390), inside c's frame but below its header, which counts as open
    // space. With Shift the press draws a band there instead of panning. The band spans x 150–450
    // and y 340–390, so it meets only c's frame.
    press({150, 390}, Qt::ShiftModifier);
    move({450, 340});
    release({450, 340}, Qt::ShiftModifier);
    EXPECT_EQ(selections.last(), QSet<ERDTableKey>{key(QStringLiteral("c"))});
    // This band, x 350–450 and y 50–90, reaches b, which starts at x 400, and stops short of a,
    // which ends at x 200. The result is b alone, not b added to c.
    press({350, 90}, Qt::ShiftModifier);
    move({450, 50});
    release({450, 50}, Qt::ShiftModifier);
    EXPECT_EQ(selections.last(), QSet<ERDTableKey>{key(QStringLiteral("b"))});
    EXPECT_TRUE(moves.isEmpty());

    // A band over nothing selects nothing, also when cards were selected before.
    press({700, 300}, Qt::ShiftModifier);
    move({800, 400});
    release({800, 400});
    EXPECT_EQ(selections.last(), QSet<ERDTableKey>{});
}

TEST_F(CanvasTest, ZoomStepsClampAndReport) {
    // Each step multiplies or divides the scale by 1.25: 1 → 1.25 → 1.5625.
    canvas.zoomIn();
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 1.25);
    canvas.zoomIn();
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 1.5625);
    // The content point in the middle of the view stays there.
    EXPECT_NEAR(canvas.panOffset().x, 450 - 1.5625 * 450, 1e-9);
    // One report for each step that changed the scale.
    EXPECT_EQ(viewports.size(), 2);

    canvas.setZoomScale(0.3);
    // 0.3 / 1.25 = 0.24 falls below the lower limit and is clamped to 0.25.
    canvas.zoomOut();
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 0.25);
    viewports.clear();
    canvas.zoomOut();
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 0.25);
    // At the limit a step changes nothing and reports nothing.
    EXPECT_TRUE(viewports.isEmpty());

    canvas.setZoomScale(4);
    canvas.zoomIn();
    // 4 × 1.25 = 5 is clamped to the upper limit 4.
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 4);

    // Reset reports even when nothing changes.
    canvas.zoomReset();
    canvas.zoomReset();
    // Only the two resets count here: setZoomScale(4) and the clamped zoomIn added no reports
    // after the clear.
    ASSERT_EQ(viewports.size(), 2);
    EXPECT_EQ(viewports.last().first, 1);
    EXPECT_EQ(viewports.last().second, ERDPoint::zero);
}

TEST_F(CanvasTest, FitClampsAndLaterStepsReturnToTheZoomRange) {
    // Small cards: scale 1, box centred.
    canvas.zoomToFit();
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 1);
    // The cards span content x 0–600 and y 0–400, centred on (300, 200). Bringing that centre to
    // the widget centre (450, 300) needs pan (150, 100).
    EXPECT_EQ(canvas.panOffset(), (ERDPoint{450 - 300, 300 - 200}));

    // A huge diagram fits at no less than 0.05.
    layout.nodes[key(QStringLiteral("b"))].frame.origin = {100000, 0};
    push();
    canvas.zoomToFit();
    // About 100 200 points across 900 would need roughly 0.009, which is below the 0.05 floor.
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 0.05);
    canvas.zoomIn();
    // 0.05 × 1.25 = 0.0625 is still below the step range, so the first zoomIn jumps to the range's
    // lower limit, 0.25.
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 0.25);

    // No placements: nothing changes and nothing is reported.
    viewports.clear();
    canvas.setLayout({});
    canvas.render();
    canvas.zoomToFit();
    EXPECT_TRUE(viewports.isEmpty());
}

TEST_F(CanvasTest, ArrowKeysNudgeByEightOrOneWithShift) {
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::pair<double, double> step;
    } cases[] = {
        {Qt::Key_Left, {}, {-8, 0}},
        {Qt::Key_Right, {}, {8, 0}},
        {Qt::Key_Up, {}, {0, -8}},
        {Qt::Key_Down, {}, {0, 8}},
        {Qt::Key_Left, Qt::ShiftModifier, {-1, 0}},
        {Qt::Key_Down, Qt::ShiftModifier, {0, 1}},
    };
    // takeLast removes one report per key, so a key that reported twice would leave one behind for
    // the final emptiness check.
    for (const auto& c : cases) {
        QTest::keyClick(&canvas, c.key, c.modifiers);
        ASSERT_FALSE(nudges.isEmpty());
        EXPECT_EQ(nudges.takeLast(), c.step) << c.key;
    }
    // A letter key is no arrow key and reports nothing.
    QTest::keyClick(&canvas, Qt::Key_A);
    EXPECT_TRUE(nudges.isEmpty());
}

TEST_F(CanvasTest, WheelPansAndModifiedWheelZoomsAroundThePointer) {
    // The arguments are position, global position, no pixel delta, an angle delta of one notch
    // (120) downward, no buttons and no modifiers.
    QWheelEvent pan(QPointF(100, 100), canvas.mapToGlobal(QPointF(100, 100)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &pan);
    // At zoom 1 one notch moves the pan by 10 points, and a downward wheel gives a negative y.
    EXPECT_EQ(canvas.panOffset(), (ERDPoint{0, -10}));

    // With Control the same notch, turned upward, zooms by a factor of 1.1 instead of panning.
    QWheelEvent zoom(QPointF(100, 100), canvas.mapToGlobal(QPointF(100, 100)), QPoint(),
                     QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &zoom);
    EXPECT_DOUBLE_EQ(canvas.zoomScale(), 1.1);
    // The content point under the pointer, (100, 110), stays under it.
    EXPECT_NEAR(canvas.panOffset().x + 1.1 * 100, 100, 1e-9);
    // The y of 110 comes from the pan of −10 left by the first wheel event: 100 − (−10).
    EXPECT_NEAR(canvas.panOffset().y + 1.1 * 110, 100, 1e-9);
}

TEST_F(CanvasTest, SelectionAndFocusChangesRedrawNoCardContent) {
    // repaint paints at once, so the counter already includes this paint. Three cards give three
    // content drawings.
    canvas.repaint();
    const int first = canvas.cardContentPaints();
    EXPECT_EQ(first, 3);

    canvas.setSelection({key(QStringLiteral("a")), key(QStringLiteral("b"))});
    canvas.setFocused(key(QStringLiteral("c")));
    layout.nodes[key(QStringLiteral("c"))].frame.origin = {20, 320}; // moved, same size
    push();
    canvas.repaint();
    // None of these changes touches card content, so the cached pictures are reused.
    EXPECT_EQ(canvas.cardContentPaints(), first);

    // Zooming redraws cards only when the scale passes a power of two: 1.25 needs pictures of
    // twice the pixels, 1.5625 and 2 reuse them.
    canvas.zoomIn();
    canvas.repaint();
    // All three cards are drawn again at the new pixel density.
    EXPECT_EQ(canvas.cardContentPaints(), first + 3);
    canvas.setZoom(1.5625, {0, 0});
    canvas.repaint();
    canvas.setZoom(2, {0, 0});
    canvas.repaint();
    EXPECT_EQ(canvas.cardContentPaints(), first + 3);
    canvas.zoomReset();
    canvas.repaint();
    // Returning to 1 needs pictures at the original density again, which costs three more
    // drawings.
    EXPECT_EQ(canvas.cardContentPaints(), first + 6);

    // nodes[1] is b. Changing one of its column types redraws that card alone, one drawing.
    graph.nodes[1].columns[2].typeName = QStringLiteral("bigint");
    push();
    canvas.repaint();
    EXPECT_EQ(canvas.cardContentPaints(), first + 7);
}

TEST_F(CanvasTest, ExpandAffordancesReportTheirKeyAndCard) {
    ERDPendingExpansion pending;
    pending.outgoing = {foreignKey(QStringLiteral("a"), QStringLiteral("x"),
                                   QStringLiteral("a_x_fk"), {QStringLiteral("c2")})};
    pending.incoming = {
        foreignKey(QStringLiteral("y"), QStringLiteral("a"), QStringLiteral("y_a_fk"))};
    // The height is 26 for the header plus four 18-point lines plus 6, 104 in all. The four lines
    // are rows c0–c2 and one footer line for the incoming key, so the footer fits inside the
    // frame.
    layout.nodes[key(QStringLiteral("a"))].frame.size.height = 26 + 18 * 4 + 6;
    canvas.setPending({{key(QStringLiteral("a")), pending}});
    push();
    QList<std::pair<QString, ERDTableKey>> expanded;
    canvas.onExpand = [&](const ForeignKeyInfo& k, const ERDTableKey& anchor) {
        expanded.append({k.constraintName, anchor});
    };
    // Row c2 starts at 26 + 2 × 18 = 62, so y 71 is its middle. x 190 is 10 points inside a's
    // right edge.
    press({190, 26 + 18 * 2 + 9}); // the glyph of row c2
    release({190, 26 + 18 * 2 + 9});
    // The footer line follows the three rows at y 80, and y 89 is its middle.
    press({60, 26 + 18 * 3 + 9}); // anywhere on the footer line
    release({60, 26 + 18 * 3 + 9});
    // Both clicks report their key with a as the anchor card, in click order.
    EXPECT_EQ(expanded, (QList<std::pair<QString, ERDTableKey>>{
                            {QStringLiteral("a_x_fk"), key(QStringLiteral("a"))},
                            {QStringLiteral("y_a_fk"), key(QStringLiteral("a"))}}));
    // A click on an affordance does not select the card.
    EXPECT_TRUE(selections.isEmpty());
    move({80, 80});
    // It does not leave a drag armed either: a later move with the button held reports no origin.
    EXPECT_TRUE(moves.isEmpty());
}

TEST_F(CanvasTest, ContextMenuTitlesAndActions) {
    // Open space has no menu.
    EXPECT_EQ(canvas.contextMenu({300, 200}), nullptr);

    QSet<ERDTableKey> removed;
    std::optional<ERDTableKey> focusToggled;
    canvas.onRemove = [&](const QSet<ERDTableKey>& keys) { removed = keys; };
    canvas.onFocusToggle = [&](const ERDTableKey& k) { focusToggled = k; };
    const auto titles = [](const QMenu& menu) {
        QStringList texts;
        for (const QAction* action : menu.actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    };

    // Over an unselected card while another is selected: the card alone is selected.
    canvas.setSelection({key(QStringLiteral("b"))});
    canvas.setFocused(key(QStringLiteral("a")));
    auto menu = canvas.contextMenu({50, 50});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(selections.last(), QSet<ERDTableKey>{key(QStringLiteral("a"))});
    EXPECT_EQ(titles(*menu), (QStringList{"Browse Data", "View Structure", "-", "Copy Table Name",
                                          "-", "Unfocus", "-", "Remove from Diagram"}));
    // Index 3 is Copy Table Name. The clipboard gets schema and table, each double-quoted and
    // joined by a dot.
    menu->actions().at(3)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("\"public\".\"a\""));
    // Index 5 is the focus toggle, and it reports a.
    menu->actions().at(5)->trigger();
    EXPECT_EQ(focusToggled, key(QStringLiteral("a")));

    const QSet<ERDTableKey> all{key(QStringLiteral("a")), key(QStringLiteral("b")),
                                key(QStringLiteral("c"))};
    canvas.setSelection(all);
    // Over b with all three cards selected, the menu acts on the whole selection: its last entry
    // counts three tables and removes them all.
    menu = canvas.contextMenu({450, 50});
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Remove 3 Tables"));
    menu->actions().last()->trigger();
    EXPECT_EQ(removed, all);
}

TEST_F(CanvasTest, EdgeHoverShowsDetailsOnlyAwayFromCards) {
    // Details are keyed by the referencing schema, table and constraint name, joined with dots.
    canvas.setEdgeDetails(
        {{QStringLiteral("public.a.a_b_fk"),
          foreignKey(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a_b_fk"))}});
    push();
    // The curve runs from a's right edge at the middle of row c1 (y 53) to b's left edge.
    EXPECT_EQ(canvas.edgeID({300, 44}), QStringLiteral("public.a.a_b_fk"));
    // (300, 80) is far enough below the curve to miss it.
    EXPECT_FALSE(canvas.edgeID({300, 80}).has_value());
    // Hovering the edge in open space shows the label named erd-edge-hover, with the constraint
    // name on its first line and the column mapping on the second.
    move({300, 44});
    auto* label = canvas.findChild<QLabel*>(QStringLiteral("erd-edge-hover"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("a_b_fk\npublic.a(c1) → public.b(c0)")));
    move({198, 53}); // on card a, over the edge's start
    // Over a card the label hides even where the pointer touches the edge.
    EXPECT_FALSE(label->isVisible());
}

TEST_F(CanvasTest, EdgesFollowAMovedCardAndLeaveNoTrace) {
    // The curve a → b passes (300, 44); with b moved down by 300 it passes (300, 194).
    const auto pixel = [this](int x, int y) { return canvas.grab().toImage().pixelColor(x, y); };
    // (300, 560) stays empty in every state of this test and gives the background colour.
    const QColor background = pixel(300, 560);
    EXPECT_NE(pixel(300, 44), background);
    EXPECT_EQ(pixel(300, 194), background);
    for (const double y : {150.0, 300.0}) { // two drag steps: the second reuses the picture
        layout.nodes[key(QStringLiteral("b"))].frame.origin.y = y;
        push();
        canvas.repaint();
    }
    // With b at y 300 its row c0 middle is at 335, and 194 is halfway between 53 and 335.
    EXPECT_EQ(pixel(300, 44), background);
    EXPECT_NE(pixel(300, 194), background);
    // An edge whose card leaves the diagram goes with it.
    graph.nodes.removeAt(1);
    graph.edges.clear();
    layout.nodes.remove(key(QStringLiteral("b")));
    push();
    EXPECT_EQ(pixel(300, 194), background);
}

// Once a dragged card rests, a click on the empty canvas draws its edges again from the
// picture of resting edges: they are never left out of both.
TEST_F(CanvasTest, EdgesStayWhenADragEndsAndTheCanvasIsClicked) {
    const auto pixel = [this](int x, int y) { return canvas.grab().toImage().pixelColor(x, y); };
    const QColor background = pixel(300, 560);
    // b starts at (400, 0), so (450, 50) is on it, and the press starts a drag of b.
    press({450, 50}); // card b
    for (const int y : {150, 250, 350}) {
        move({450, y});
        // The fixture only records origins, so each step writes the last reported one into the
        // layout. Before any report it uses (400, 300).
        layout.nodes[key(QStringLiteral("b"))].frame.origin =
            moves.isEmpty() ? ERDPoint{400, 300} : moves.last().second;
        push();
        canvas.repaint();
    }
    release({450, 350});
    ASSERT_FALSE(moves.isEmpty());
    // After the release, the last reported origin is b's resting place. With b at y 300 the curve
    // passes (300, 194).
    layout.nodes[key(QStringLiteral("b"))].frame.origin = moves.last().second;
    push();
    canvas.repaint();
    EXPECT_NE(pixel(300, 194), background);
    // (800, 550) is empty at zoom 1, so the click reports an empty selection, which renders again
    // through onSelect.
    press({800, 550}); // empty canvas
    release({800, 550});
    canvas.repaint();
    EXPECT_NE(pixel(300, 194), background);
}

// The largest difference of one colour channel between two pictures of one size.
int largestChannelDifference(const QImage& a, const QImage& b) {
    // Converting both pictures to ARGB32 lets each scanline be read as QRgb values.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            largest = std::max({largest, std::abs(qRed(p[col]) - qRed(q[col])),
                                std::abs(qGreen(p[col]) - qGreen(q[col])),
                                std::abs(qBlue(p[col]) - qBlue(q[col])),
                                std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
    }
    return largest;
}

// A drag frame draws the resting cards and edges from cached pictures and the dragged card over
// them; it must show what drawing everything afresh shows, also where the dragged card passes
// under cards drawn after it, over a dimmed card and beside a vanished one, at 100 %, at a
// fitted zoom and at 200 %.
TEST(CanvasPictures, DragFramesMatchAFreshDrawing) {
    QList<ERDTableKey> keys;
    ERDGraph graph;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        graph.nodes.append(node(QString::fromUtf8(name), 4));
        keys.append(key(QString::fromUtf8(name)));
    }
    const auto edge = [&](int from, int to, const char* name) {
        return ERDGraph::Edge{QString::fromUtf8(name), keys[from], keys[to], {{1, 0}}};
    };
    // a_d skips b and c, d_d loops on one card, and e_a runs backwards, so straight, long, looped
    // and returning edges all appear.
    graph.edges = {edge(0, 1, "a_b"), edge(1, 2, "b_c"), edge(2, 3, "c_d"), edge(0, 3, "a_d"),
                   edge(3, 3, "d_d"), edge(4, 0, "e_a"), edge(1, 4, "b_e")};
    ERDLayout layout;
    const QList<ERDPoint> origins{{20, 20}, {300, 40}, {560, 20}, {300, 260}, {560, 280}};
    for (int i = 0; i < keys.size(); ++i)
        layout.nodes[keys[i]] = {ERDRect(origins[i].x, origins[i].y, 180, 110), false};
    QHash<ERDTableKey, ERDPendingExpansion> pending;
    // The incoming pending key gives e a footer line.
    pending[keys[4]].incoming = {
        foreignKey(QStringLiteral("z"), QStringLiteral("e"), QStringLiteral("z_e"))};

    ERDCanvas canvas;
    canvas.resize(820, 460);
    canvas.setGraph(graph);
    canvas.setPending(pending);
    canvas.setCollapsed({keys[2]});
    canvas.setVanished({keys[3]});
    // b, the selected card, is the one that travels.
    canvas.setSelection({keys[1]});
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));

    const auto sameAsFresh = [&] {
        const QImage cached = canvas.grab().toImage();
        // Switching caching off for one grab draws everything afresh. Caching is restored before
        // the next step, so the cached path stays under test.
        canvas.setPictureCaching(false);
        const QImage fresh = canvas.grab().toImage();
        canvas.setPictureCaching(true);
        // Blending a layer first may round a smoothed pixel differently by a step or two.
        return largestChannelDifference(cached, fresh);
    };
    // Card b travels right over c and d (drawn after it), then left over a (drawn before it).
    const QList<ERDPoint> path{{330, 60},  {420, 80},  {540, 60}, {560, 200},
                               {470, 250}, {200, 120}, {40, 40},  {60, 50}};
    for (const double zoom : {1.0, 0.63, 2.0}) {
        SCOPED_TRACE(zoom);
        layout.nodes[keys[1]].frame.origin = origins[1];
        canvas.setLayout(layout);
        canvas.setZoomScale(zoom);
        canvas.setPanOffset({zoom == 2.0 ? -300.0 : 10.0, 5});
        canvas.render();
        // One grab at the start position settles the pictures, so the count taken next covers only
        // the frames along the path.
        canvas.grab();
        const int layersBefore = canvas.cardLayerPaints();
        for (const ERDPoint& at : path) {
            layout.nodes[keys[1]].frame.origin = at;
            canvas.setLayout(layout);
            canvas.render();
            EXPECT_LE(sameAsFresh(), 2) << at.x << "," << at.y;
        }
        EXPECT_GT(canvas.cardLayerPaints(), layersBefore); // the frames did use the layer
    }
}

// While one card is dragged across open space the picture of the others is drawn once; a
// change of anything else (another card's selection, the zoom) draws it again.
TEST_F(CanvasTest, ADragDrawsTheRestingCardsOnce) {
    canvas.setSelection({key(QStringLiteral("c"))});
    push();
    // Two repaints let the pictures settle before the counters are read.
    canvas.repaint();
    canvas.repaint();
    const int contentPaints = canvas.cardContentPaints();
    int layers = canvas.cardLayerPaints();
    for (int step = 1; step <= 6; ++step) {
        // Only c moves, 10 points per step along y 300, below a and clear of b.
        layout.nodes[key(QStringLiteral("c"))].frame.origin = {double(step) * 10, 300};
        push();
        canvas.repaint();
    }
    // Six frames cost at most one layer drawing, since the resting cards a and b are drawn into it
    // once.
    EXPECT_LE(canvas.cardLayerPaints(), layers + 1);
    EXPECT_EQ(canvas.cardContentPaints(), contentPaints); // the dragged card moves its picture
    layers = canvas.cardLayerPaints();
    for (int step = 7; step <= 9; ++step) {
        layout.nodes[key(QStringLiteral("c"))].frame.origin = {double(step) * 10, 300};
        push();
        canvas.repaint();
    }
    // Once drawn, the layer serves further steps without being redrawn.
    EXPECT_EQ(canvas.cardLayerPaints(), layers);

    canvas.setSelection({key(QStringLiteral("a"))});
    push();
    canvas.repaint();
    canvas.repaint();
    // Selecting a changes a resting card, so the layer is drawn again.
    EXPECT_GT(canvas.cardLayerPaints(), layers);
    layers = canvas.cardLayerPaints();
    canvas.setZoomScale(1.5);
    push();
    canvas.repaint();
    canvas.repaint();
    // A new zoom also makes the layer be drawn again.
    EXPECT_GT(canvas.cardLayerPaints(), layers);
}

TEST(CanvasEdges, MarkersAndLoopsStayInsideTheExportBox) {
    ERDCanvas canvas;
    ERDGraph graph;
    graph.nodes = {node(QStringLiteral("t"))};
    // An edge from t to itself is drawn as a loop.
    graph.edges = {{QStringLiteral("t_parent_fk"),
                    key(QStringLiteral("t")),
                    key(QStringLiteral("t")),
                    {{1, 0}}}};
    ERDLayout layout;
    layout.nodes[key(QStringLiteral("t"))] = {ERDRect(0, 0, 200, 80), false};
    canvas.setGraph(graph);
    canvas.setLayout(layout);
    canvas.render();
    const auto box = canvas.exportContentBox();
    ASSERT_TRUE(box.has_value());
    // The loop bulges 0.75 × 60 = 45 points right of the card; the margin adds 24.
    EXPECT_NEAR(box->right(), 200 + 45 + 24, 0.5);
    // The card starts at the origin, so left and top are just the 24-point margin.
    EXPECT_EQ(box->left(), -24);
    EXPECT_EQ(box->top(), -24);

    // Without edges the box is the cards and the margin alone; without placements, none.
    graph.edges.clear();
    canvas.setGraph(graph);
    canvas.render();
    // 200 + 2 × 24 = 248 wide and 80 + 2 × 24 = 128 high.
    EXPECT_EQ(canvas.exportContentBox(), QRectF(-24, -24, 248, 128));
    canvas.setLayout({});
    canvas.render();
    EXPECT_FALSE(canvas.exportContentBox().has_value());
    EXPECT_FALSE(canvas.exportPicture().has_value()); // no PNG, no PDF
}

TEST_F(CanvasTest, AccessibilityElementsNameCardsAffordancesAndEdges) {
    ERDPendingExpansion pending;
    pending.incoming = {
        foreignKey(QStringLiteral("y"), QStringLiteral("c"), QStringLiteral("y_c_fk"))};
    // b gets the same pending key but, collapsed and vanished, contributes no footer element
    // below.
    canvas.setPending({{key(QStringLiteral("c")), pending}, {key(QStringLiteral("b")), pending}});
    canvas.setVanished({key(QStringLiteral("b"))});
    canvas.setCollapsed({key(QStringLiteral("b"))});
    push();

    QStringList identifiers, labels;
    for (const ERDCanvas::AccessibleNode& n : canvas.accessibleNodes()) {
        identifiers << n.identifier;
        labels << n.label;
    }
    // Cards come first in graph order, then footers, then edges.
    EXPECT_EQ(identifiers,
              (QStringList{"erd-node-public.a", "erd-node-public.b", "erd-node-public.c",
                           "erd-footer-y_c_fk", "erd-edge-a_b_fk"}));
    // A vanished card's label says so.
    EXPECT_EQ(labels.at(1), QStringLiteral("public.b (no longer exists)"));
    // A footer's label names the key it expands.
    EXPECT_EQ(labels.at(3), QStringLiteral("Expand y_c_fk"));
    // The collapsed card keeps its whole laid-out frame.
    EXPECT_EQ(canvas.accessibleNodes().at(1).frame, QRect(400, 0, 200, 100));

    // A pan or a zoom moves them.
    press({300, 200});
    move({350, 200});
    release({350, 200});
    // A 50-point pan dragged from the open point (300, 200) shifts a's frame right by 50.
    EXPECT_EQ(canvas.accessibleNodes().at(0).frame, QRect(50, 0, 200, 100));
    canvas.zoomReset();
    // zoomReset also sets the pan back to zero.
    EXPECT_EQ(canvas.accessibleNodes().at(0).frame, QRect(0, 0, 200, 100));
    canvas.setZoom(2, {0, 0});
    // Frames are in widget points, so doubling the zoom doubles a's size.
    EXPECT_EQ(canvas.accessibleNodes().at(0).frame, QRect(0, 0, 400, 200));

    // The same elements reach assistive technology as children of the canvas.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&canvas);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 5);
    // The footer is exposed as a button. Its identifier goes into the Description text, and a
    // card's label into Name.
    EXPECT_EQ(root->child(3)->role(), QAccessible::Button);
    EXPECT_EQ(root->child(3)->text(QAccessible::Description), QStringLiteral("erd-footer-y_c_fk"));
    EXPECT_EQ(root->child(0)->text(QAccessible::Name), QStringLiteral("public.a"));
    EXPECT_EQ(root->indexOfChild(root->child(4)), 4);
}

} // namespace

namespace {

// A small shop schema: cards sized as the model sizes them, a pending expansion on each side,
// a self reference, a selected and a vanished card, and an edge tooltip.
TEST(CanvasScreenshot, Screenshot) {
    // The folder receives erd-canvas.png, erd-export.png, erd-canvas-drag.png and
    // erd-canvas-dropped.png.
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    // pk and fk are passed on in that order to ERDGraph::Column.
    const auto column = [](const char* name, const char* type, bool pk = false, bool fk = false) {
        return ERDGraph::Column{QString::fromUtf8(name), QString::fromUtf8(type), pk, fk};
    };
    const ERDTableKey customers(QStringLiteral("shop"), QStringLiteral("customers"));
    const ERDTableKey orders(QStringLiteral("shop"), QStringLiteral("orders"));
    const ERDTableKey items(QStringLiteral("shop"), QStringLiteral("order_items"));
    const ERDTableKey products(QStringLiteral("catalog"), QStringLiteral("products"));
    const ERDTableKey categories(QStringLiteral("catalog"), QStringLiteral("categories"));
    const ERDTableKey legacy(QStringLiteral("shop"), QStringLiteral("legacy_coupons"));
    ERDGraph graph;
    graph.nodes = {
        {customers,
         {column("id", "bigint", true), column("email", "text"), column("name", "text"),
          column("created_at", "timestamptz")}},
        {orders,
         {column("id", "bigint", true), column("customer_id", "bigint", false, true),
          column("placed_at", "timestamptz"), column("status", "order_status"),
          column("coupon_id", "integer", false, true)}},
        {items,
         {column("order_id", "bigint", true, true), column("product_id", "bigint", true, true),
          column("quantity", "integer"), column("unit_price", "numeric(12,2)")}},
        {products,
         {column("id", "bigint", true), column("category_id", "integer", false, true),
          column("title", "text"), column("price", "numeric(12,2)")}},
        {categories,
         {column("id", "integer", true), column("parent_id", "integer", false, true),
          column("name", "text")}},
        {legacy, {column("id", "integer", true), column("code", "text")}},
    };
    // fi and ti are column indexes in the referencing and referenced tables. For example, orders'
    // column 1, customer_id, links to customers' column 0, id.
    const auto edge = [](const char* name, ERDTableKey from, ERDTableKey to, int fi, int ti) {
        return ERDGraph::Edge{QString::fromUtf8(name), from, to, {{fi, ti}}};
    };
    graph.edges = {edge("orders_customer_id_fkey", orders, customers, 1, 0),
                   edge("order_items_order_id_fkey", items, orders, 0, 0),
                   edge("order_items_product_id_fkey", items, products, 1, 0),
                   edge("products_category_id_fkey", products, categories, 1, 0),
                   edge("categories_parent_id_fkey", categories, categories, 1, 0)};
    // It targets coupons, a table not on the diagram, so it stays a pending outgoing key on
    // orders.
    ForeignKeyInfo coupon =
        foreignKey(QStringLiteral("orders"), QStringLiteral("coupons"),
                   QStringLiteral("orders_coupon_id_fkey"), {QStringLiteral("coupon_id")});
    coupon.fromSchema = coupon.toSchema = QStringLiteral("shop");
    // This key is built field by field because it crosses schemas, from reviews.product_reviews to
    // catalog.products.
    ForeignKeyInfo review;
    review.fromSchema = QStringLiteral("reviews");
    review.fromTable = QStringLiteral("product_reviews");
    review.fromColumns = {QStringLiteral("product_id")};
    review.toSchema = QStringLiteral("catalog");
    review.toTable = QStringLiteral("products");
    review.toColumns = {QStringLiteral("id")};
    review.constraintName = QStringLiteral("product_reviews_product_id_fkey");
    QHash<ERDTableKey, ERDPendingExpansion> pending;
    pending[orders].outgoing = {coupon};
    pending[products].incoming = {review};

    ERDLayout layout;
    // Only incoming pending keys become footer lines, so products' measured size includes the
    // review footer.
    const auto place = [&](const ERDTableKey& k, double x, double y) {
        QStringList footer;
        for (const ForeignKeyInfo& fk : pending.value(k).incoming)
            footer << ERDExpansion::footerLabel(fk, k);
        layout.nodes[k] = {ERDRect({x, y}, ERDNodeText::measuredSize(*graph.node(k), footer)),
                           false};
    };
    place(customers, 40, 40);
    place(orders, 330, 60);
    place(items, 620, 40);
    place(products, 620, 260);
    place(categories, 330, 300);
    place(legacy, 40, 300);

    // These details feed the hover label: the referencing column is NOT NULL and deletes cascade.
    ForeignKeyInfo ordersCustomer =
        foreignKey(QStringLiteral("orders"), QStringLiteral("customers"),
                   QStringLiteral("orders_customer_id_fkey"), {QStringLiteral("customer_id")});
    ordersCustomer.fromSchema = ordersCustomer.toSchema = QStringLiteral("shop");
    ordersCustomer.referencingNotNull = true;
    ordersCustomer.onDelete = ForeignKeyAction::cascade;
    ERDCanvas canvas;
    canvas.resize(940, 480);
    canvas.setGraph(graph);
    canvas.setLayout(layout);
    canvas.setEdgeDetails(
        {{QStringLiteral("shop.orders.orders_customer_id_fkey"), ordersCustomer}});
    canvas.setPending(pending);
    canvas.setSelection({orders});
    canvas.setVanished({legacy});
    canvas.render();
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    // Hover the middle of the orders → customers curve.
    const QPointF hover(265, 94);
    QMouseEvent move(QEvent::MouseMove, hover, canvas.mapToGlobal(hover), Qt::NoButton, {}, {});
    QApplication::sendEvent(&canvas, &move);
    // A short wait gives the hover label time to appear before the grab.
    QTest::qWait(100);
    ASSERT_TRUE(canvas.grab().save(folder + "/erd-canvas.png"));
    const auto picture = canvas.exportPicture();
    ASSERT_TRUE(picture.has_value());
    // The exported PNG is rendered at pngScale from exportPicture, not from the window.
    const auto png = ERDPictureExport::pngData(*picture, ERDPictureExport::pngScale);
    ASSERT_TRUE(png.has_value());
    QFile exported(folder + "/erd-export.png");
    ASSERT_TRUE(exported.open(QIODevice::WriteOnly));
    exported.write(*png);

    // The orders card dragged down over the categories card (drawn after it), then dropped.
    canvas.onSelect = [&](const QSet<ERDTableKey>& keys) {
        canvas.setSelection(keys);
        canvas.render();
    };
    canvas.onMoveNode = [&](const ERDTableKey& k, const ERDPoint& origin) {
        layout.nodes[k].frame.origin = origin;
        canvas.setLayout(layout);
        canvas.render();
        canvas.repaint();
    };
    // (400, 70) is inside orders, which starts at (330, 60).
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(400, 70));
    for (int y = 80; y <= 330; y += 25) {
        // x drifts right by a fifth of the vertical travel, using integer division: at y 330 it is
        // 400 + 260 / 5 = 452, the release point.
        const QPointF to(400 + (y - 70) / 5, y);
        QMouseEvent step(QEvent::MouseMove, to, canvas.mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(&canvas, &step);
    }
    // This picture is grabbed mid-drag, before the release.
    ASSERT_TRUE(canvas.grab().save(folder + "/erd-canvas-drag.png"));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(452, 330));
    // Clearing the selection leaves the dropped card unhighlighted for the last picture.
    canvas.setSelection({});
    canvas.render();
    ASSERT_TRUE(canvas.grab().save(folder + "/erd-canvas-dropped.png"));
}

} // namespace
