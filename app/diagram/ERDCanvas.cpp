/*
 * Draws an entity-relationship diagram of table cards and foreign-key curves, and turns mouse,
 * wheel, gesture and key input into callbacks for its owner. The owner hands in the graph, layout,
 * edge details, selection, pending expansions and the collapsed and vanished sets through the
 * setters, then calls render(), which refreshes card signatures, edge paths and the accessibility
 * tree before a repaint. Painting uses three caches: a picture for each card, keyed by a signature
 * of its content; a whole-widget layer of cards that did not change; and a whole-widget picture of
 * the background plus unchanged edges. Cards and edges that changed in the last render are drawn
 * live over these caches. Pan and zoom are kept and changed here and reported through onViewport,
 * while card moves, nudges, selection and removal are only reported.
 */
#include "app/diagram/ERDCanvas.h"

#include "app/diagram/ERDCanvasAccessible.h"
#include "app/diagram/ERDNodeText.h"
#include "core/SQLIdentifier.h"
#include "data/diagram/ERDEdgeDetail.h"
#include "data/diagram/ERDSchemaTint.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

// The glyph's centre sits 5 units left of the text inset, inside this reserve, so a row's type
// moves left only on rows that can expand.
constexpr double rowGlyphReserve = 18; // room right of a row's type for the expand glyph
constexpr double glyphDiameter = 11;
// Half the length of each stroke of the plus inside the 11-unit circle.
constexpr double glyphArm = 2.8;
// Footer labels start here, right of the footer glyph, which is centred at x 10.
constexpr double footerLabelX = 24;
// The opacity of a vanished table's card picture; its border is still drawn fully opaque.
constexpr double vanishedOpacity = 0.45;
// The width of the band around an edge curve that counts as a hit; edgeID widens it when zoomed
// out.
constexpr double hitStrokeWidth = 8;
// The total room zoomToFit leaves around the content, split evenly as 40 on each side.
constexpr double fitPadding = 80;
// Cached card pictures beyond this are dropped for cards that are off screen.
constexpr qint64 cardCacheBudgetBytes = 192LL * 1024 * 1024;
// More cards than this changing in one render (a new layout, not a drag) are drawn without the
// card layer.
constexpr int maxLiveCards = 32;

// This key finds an edge's details in edgeDetails_, its previous shape in rebuildEdges, its slot
// in the edge picture, and its hit path.
QString edgeIdentifier(const ERDGraph::Edge& edge) {
    return edge.from.description() + QLatin1Char('.') + edge.constraintName;
}

// The schema name is mapped to an index below the palette's size, so every table of one schema
// gets the same band and badge colour.
QColor tint(const QString& schema) {
    const QList<QColor>& palette = ERDNodeText::palette();
    return palette.at(ERDSchemaTint::paletteIndex(schema, int(palette.size())));
}

// Draws text with its top left corner at (x, y).
void drawTextAt(QPainter& painter, double x, double y, const QString& text, const QFont& font,
                const QColor& colour) {
    painter.setFont(font);
    painter.setPen(colour);
    // The oversized box only anchors the top left corner; single-line text is neither wrapped nor,
    // at these sizes, clipped.
    painter.drawText(QRectF(x, y, 100000, 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     text);
}

double fontSize(const QFont& font) {
    // Gives the font's height in whichever unit it was set in, pixels or points, and is used to
    // centre a line vertically in a header or row.
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

void drawCircledPlus(QPainter& painter, double x, double y, const QColor& colour) {
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    const double r = glyphDiameter / 2;
    painter.drawEllipse(QRectF(x - r, y - r, glyphDiameter, glyphDiameter));
    painter.drawLine(QPointF(x - glyphArm, y), QPointF(x + glyphArm, y));
    painter.drawLine(QPointF(x, y - glyphArm), QPointF(x, y + glyphArm));
}

// The first column of the node named like the key's first referencing column.
std::optional<int> expandRow(const ERDGraph::Node& node, const ForeignKeyInfo& key) {
    // A key without referencing columns, or whose first column is not in this node, gets no row,
    // and so no glyph and no hit area.
    if (key.fromColumns.isEmpty())
        return std::nullopt;
    for (int i = 0; i < node.columns.size(); ++i)
        if (node.columns.at(i).name == key.fromColumns.constFirst())
            return i;
    return std::nullopt;
}

double powerOfTwoAtLeast(double value) {
    // Clamps to [1/64, 64] and rounds up to a power of two. For 1.5, log2 is 0.585 and its ceiling
    // is 1, giving 2. For 2.0, log2 is exactly 1, so the result stays 2; the 1e-9 keeps a value a
    // rounding error above a power of two from jumping to the next one. For 0.3, log2 is −1.74 and
    // its ceiling is −1, giving 0.5.
    return std::exp2(std::ceil(std::log2(std::clamp(value, 1.0 / 64, 64.0)) - 1e-9));
}

// A card picture is drawn at the power of two at or above the scale the screen shows (zoom
// times device pixels), and reused while the shown scale stays in (scale / 2, scale]: at 100 %
// cards are copied pixel for pixel (sharp, and the cheapest drawing there is), and zooming
// redraws a card only when it crosses a power of two.
double pictureScaleFor(double shownScale) {
    // On a 2x screen at zoom 0.75 the shown scale is 1.5, so the picture is drawn at 2. Zooming to
    // 0.9 (1.8) keeps that picture, while zooming to 1.1 (2.2) redraws it at 4.
    return powerOfTwoAtLeast(shownScale);
}

bool pictureFits(double pictureScale, double shownScale) {
    // Exact equality holds up here because both values come from the same rounding to a power of
    // two.
    return pictureScale == pictureScaleFor(shownScale);
}

} // namespace

// The colours of the diagram, from the widget's palette (light or dark).
struct ERDCanvas::Colours {
    QColor background; // behind the cards, and the export's page
    QColor card;
    QColor label;
    QColor secondaryLabel;
    QColor separator;
    QColor edge;
    QColor dimmedEdge;
    QColor accent;

    // Except for the background, card and accent, every colour is the text colour at a lower
    // alpha, so the diagram follows light and dark palettes: secondary labels at 0.6, separators
    // at 0.2, edges at 0.4 and dimmed edges at 0.1.
    explicit Colours(const QPalette& palette) {
        background = palette.color(QPalette::Base);
        card = palette.color(QPalette::Base);
        label = palette.color(QPalette::Text);
        secondaryLabel = label;
        secondaryLabel.setAlphaF(0.6f);
        separator = label;
        separator.setAlphaF(0.2f);
        edge = label;
        edge.setAlphaF(0.4f);
        dimmedEdge = label;
        dimmedEdge.setAlphaF(0.4f * 0.25f);
        accent = palette.color(QPalette::Highlight);
    }
};

// ---- Construction and inputs ------------------------------------------------------------

ERDCanvas::ERDCanvas(QWidget* parent) : QWidget(parent) {
    ERDCanvasAccessible::install();

    setObjectName(QStringLiteral("erd-canvas"));
    setAccessibleName(tr("Diagram"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Every paint covers the whole widget first, either by filling it in paintEdges or by copying
    // the edge picture in Source mode, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
}

ERDCanvas::~ERDCanvas() = default;

// The data setters only store their input; card signatures, edge paths and accessibility stay as
// they were until render() is called.
void ERDCanvas::setGraph(const ERDGraph& graph) {
    graph_ = graph;
}
void ERDCanvas::setLayout(const ERDLayout& layout) {
    layout_ = layout;
}
void ERDCanvas::setEdgeDetails(const QHash<QString, ForeignKeyInfo>& details) {
    edgeDetails_ = details;
}
void ERDCanvas::setSelection(const QSet<ERDTableKey>& selection) {
    selection_ = selection;
}
void ERDCanvas::setPending(const QHash<ERDTableKey, ERDPendingExpansion>& pending) {
    pending_ = pending;
}
void ERDCanvas::setFocused(const std::optional<ERDTableKey>& focused) {
    focused_ = focused;
}
void ERDCanvas::setCollapsed(const QSet<ERDTableKey>& collapsed) {
    collapsed_ = collapsed;
}
void ERDCanvas::setVanished(const QSet<ERDTableKey>& vanished) {
    vanished_ = vanished;
}
// The next paint reads zoom and pan directly. Unlike zoomIn or panBy, these two setters neither
// repaint, report the viewport nor mark the accessibility frames stale.
void ERDCanvas::setZoomScale(double zoom) {
    zoomScale_ = zoom;
}
void ERDCanvas::setPanOffset(const ERDPoint& pan) {
    panOffset_ = pan;
}

// ---- Rendering ----------------------------------------------------------------------------

void ERDCanvas::render() {
    // The order matters: syncNodes sets the card signatures that cardState and the card layer
    // compare, rebuildEdges makes the hit paths that the accessibility tree (only marked stale
    // here) is later built from, and update() paints with all of them.
    syncNodes();
    rebuildEdges();
    updateAccessibleNodes();
    update();
}

QRectF ERDCanvas::cardRect(const ERDTableKey& key, const ERDLayout::PlacedNode& placed) const {
    const ERDRect& f = placed.frame;
    // A collapsed card keeps its full frame in the layout, but it is drawn, hit, exported and
    // snapshotted as its header only, headerHeight tall.
    return QRectF(f.origin.x, f.origin.y, f.size.width,
                  collapsed_.contains(key) ? headerHeight : f.size.height);
}

size_t ERDCanvas::signature(const ERDGraph::Node& node) const {
    // Hashes everything drawNode paints: the vanished notice, the rows and badges, the collapse,
    // the title, the expand glyphs and the footer labels. A card picture is therefore redrawn only
    // when one of these changes. Selection and focus are left out because paintCard draws the
    // border outside the picture.
    size_t seed = qHashMulti(0, vanished_.contains(node.key));
    for (const ERDGraph::Column& column : node.columns)
        seed = qHashMulti(seed, column.name, column.typeName, column.isPrimaryKey,
                          column.isForeignKey);
    seed = qHashMulti(seed, collapsed_.contains(node.key));
    // The title is part of the picture too: a card keeps its cache only for its own table.
    seed = qHashMulti(seed, node.key.schema(), node.key.name());
    if (const auto it = pending_.constFind(node.key); it != pending_.constEnd()) {
        // Counts are hashed before each list's names, so keys moving between the outgoing and
        // incoming lists still change the signature.
        seed = qHashMulti(seed, it->outgoing.size());
        for (const ForeignKeyInfo& key : it->outgoing)
            seed = qHashMulti(seed, key.constraintName);
        seed = qHashMulti(seed, it->incoming.size());
        for (const ForeignKeyInfo& key : it->incoming)
            seed = qHashMulti(seed, key.constraintName, ERDExpansion::footerLabel(key, node.key));
    }
    return seed;
}

void ERDCanvas::syncNodes() {
    // nodeIndex_ maps each table key to its position in graph_.nodes and is rebuilt from scratch
    // on every render.
    nodeIndex_.clear();
    nodeIndex_.reserve(graph_.nodes.size());
    for (int i = 0; i < graph_.nodes.size(); ++i)
        nodeIndex_.insert(graph_.nodes.at(i).key, i);
    // Caches of tables no longer in the graph are dropped. A table still in the graph but without
    // a place in the layout keeps its cache.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (!nodeIndex_.contains(it.key()))
            it = cards_.erase(it);
        else
            ++it;
    }
    for (const ERDGraph::Node& node : std::as_const(graph_.nodes)) {
        if (!layout_.nodes.contains(node.key))
            continue;
        // operator[] creates an empty cache for a newly placed table; its null picture makes
        // paintCard draw it the first time it is shown.
        CardCache& card = cards_[node.key];
        const size_t sig = signature(node);
        if (card.signature != sig || card.picture.isNull()) {
            card.signature = sig;
            // Only the picture is cleared. paintCard redraws it lazily at the scale shown then, so
            // cards that never come into view cost nothing.
            card.picture = QImage(); // drawn again when next shown
        }
    }
    // Cards that look different or lie elsewhere than at the last render are drawn by
    // themselves while they keep changing (a drag), the others come from the card layer. A card
    // new to the canvas does not count: after a first render every card is in the layer.
    QHash<ERDTableKey, CardState> rendered;
    rendered.reserve(graph_.nodes.size());
    changedCards_.clear();
    for (const ERDGraph::Node& node : std::as_const(graph_.nodes)) {
        const auto placed = layout_.nodes.constFind(node.key);
        if (placed == layout_.nodes.constEnd())
            continue;
        CardState state = cardState(node.key, *placed);
        // A card counts as changed when its rect, signature or highlight differ from the last
        // render's. A key missing from renderedCards_ is new and is not marked.
        if (const auto before = renderedCards_.constFind(node.key);
            before != renderedCards_.constEnd() && !(*before == state))
            changedCards_.insert(node.key);
        rendered.insert(node.key, std::move(state));
    }
    // From here on, renderedCards_ holds only this render's placed tables, so a table that is
    // removed and later added again counts as new.
    renderedCards_ = std::move(rendered);
}

ERDCanvas::CardState ERDCanvas::cardState(const ERDTableKey& key,
                                          const ERDLayout::PlacedNode& placed) const {
    const auto card = cards_.constFind(key);
    // The signature is 0 for a table without a cache entry; after syncNodes every placed table has
    // one.
    return {key, cardRect(key, placed), card != cards_.constEnd() ? card->signature : 0,
            selection_.contains(key) || focused_ == key};
}

ERDCanvas::ViewKey ERDCanvas::viewKey() const {
    const qreal ratio = devicePixelRatioF();
    // The pixel size is the logical size times the device ratio, so 800×600 at 2.0 gives
    // 1600×1200. The palette's cache key makes a change of colours count as a new view.
    return {zoomScale_, panOffset_, (QSizeF(size()) * ratio).toSize(), ratio, palette().cacheKey()};
}

void ERDCanvas::setPictureCaching(bool on) {
    // With caching off, paintEdges fills the background and draws every edge directly, and
    // paintCards skips the card layer, but each card still comes from its own picture.
    pictureCaching_ = on;
    update();
}

void ERDCanvas::rebuildEdges() {
    QList<EdgeShape> previous;
    // The last render's shapes and hit paths are moved aside so that unchanged edges can reuse
    // their paths and every edge can be compared with its previous geometry and dimming.
    previous.swap(edgeShapes_);
    QList<EdgeHitPath> previousHits;
    previousHits.swap(edgeHitPaths_);
    // Shapes and hit paths are made in the same order, one of each per drawn edge.
    QHash<QString, qsizetype> before;
    before.reserve(previous.size());
    // before maps each previous edge id to its index in previous and previousHits, which line up
    // one to one.
    for (qsizetype i = 0; i < previous.size(); ++i)
        before.insert(previous[i].id, i);
    edgeShapes_.reserve(graph_.edges.size());
    edgeHitPaths_.reserve(graph_.edges.size());

    for (const ERDGraph::Edge& edge : std::as_const(graph_.edges)) {
        const auto fromPlaced = layout_.nodes.constFind(edge.from);
        const auto toPlaced = layout_.nodes.constFind(edge.to);
        // An edge with either end missing from the layout gets no shape and no hit path, so it is
        // not drawn, hit, exported or listed for accessibility.
        if (fromPlaced == layout_.nodes.constEnd() || toPlaced == layout_.nodes.constEnd())
            continue;
        const ERDRect& a = fromPlaced->frame;
        const ERDRect& b = toPlaced->frame;
        const QString id = edgeIdentifier(edge);
        const auto detail = edgeDetails_.constFind(id);
        // An edge touching a collapsed card is drawn in the faint dimmed colour, under the others.
        const bool dimmed = collapsed_.contains(edge.from) || collapsed_.contains(edge.to);
        QList<int> fromIndices, toIndices;
        for (const ERDGraph::Edge::ColumnPair& pair : edge.columnPairs) {
            fromIndices << pair.fromIndex;
            toIndices << pair.toIndex;
        }
        // Each end's anchor height comes from the rows of that end's columns, or from the header
        // when the card is collapsed, and the route is told whether the edge is a self-reference.
        const ERDEdgeRoute route = ERDEdgeRoute::between(
            a, ERDEdgeRoute::anchorY(a, fromIndices, collapsed_.contains(edge.from)), b,
            ERDEdgeRoute::anchorY(b, toIndices, collapsed_.contains(edge.to)),
            edge.isSelfReference());
        // Without details the markers are the defaults; with details they follow the cardinality
        // derived from the foreign key.
        const ERDEdgeMarkers markers = detail != edgeDetails_.constEnd()
                                           ? ERDEdgeMarkers(ERDCardinality::derive(*detail))
                                           : ERDEdgeMarkers();
        const EdgeGeometry geometry{route, markers};

        // An edge whose ends did not move keeps its paths: a drag moves a few edges of many.
        if (const auto old = before.constFind(id); old != before.constEnd()) {
            const EdgeShape& shape = previous[*old];
            // The constraint name is compared as well, because the reused hit path carries it to
            // the accessibility tree.
            if (shape.geometry == geometry &&
                previousHits[*old].constraintName == edge.constraintName) {
                edgeHitPaths_.append(previousHits[*old]);
                // The live flag is set again in the pass below.
                edgeShapes_.append({id, shape.path, shape.bounds, geometry, dimmed, false});
                continue;
            }
        }
        const auto [x1, y1] = route.start;
        const auto [x2, y2] = route.end;
        const double d1 = route.startDirection;
        const double d2 = route.endDirection;
        QPainterPath curve(QPointF(x1, y1));
        curve.cubicTo(QPointF(route.startControl().x, route.startControl().y),
                      QPointF(route.endControl().x, route.endControl().y), QPointF(x2, y2));
        QPainterPath target = curve;
        // The hit path is the bare curve, appended before the markers are added to the drawn path,
        // so only the curve itself answers to hover.
        edgeHitPaths_.append({id, edge.constraintName, curve});
        // The markers at the from end sit just outside the anchor, offset along the route's start
        // direction. They are either a tick 10 units out, or three lines spreading from a point 14
        // units out back to the anchor at −5, 0 and +5.
        if (markers.fromEnd == ERDEdgeMarkers::FromEnd::tick) {
            target.moveTo(x1 + 10 * d1, y1 - 5);
            target.lineTo(x1 + 10 * d1, y1 + 5);
        } else {
            const QPointF tip(x1 + 14 * d1, y1);
            for (const double dy : {-5.0, 0.0, 5.0}) {
                target.moveTo(tip);
                target.lineTo(x1, y1 + dy);
            }
        }
        // The to end always gets a tick 10 units out, plus, when markers.toCircle is set, a circle
        // 7 units across centred 18 units out.
        target.moveTo(x2 + 10 * d2, y2 - 5);
        target.lineTo(x2 + 10 * d2, y2 + 5);
        if (markers.toCircle)
            target.addEllipse(QRectF(x2 + 18 * d2 - 3.5, y2 - 3.5, 7, 7));
        // controlPointRect is a cheap bound that always contains the curve, and drawing uses it to
        // skip shapes outside the dirty area.
        edgeShapes_.append({id, target, target.controlPointRect(), geometry, dimmed, false});
    }

    // Edges drawn exactly as before can come from the picture of unchanged edges; the others
    // (those of a dragged card) are drawn live. The picture must hold exactly the edges not drawn
    // live: it is remade when an edge in it changed or went away, and when an edge that was drawn
    // live (once its card stopped moving) is no longer, so no edge is left out of both.
    int cachedStill = 0;
    bool uncached = false;
    // An edge is live when it is new, or when its geometry or dimming changed since the last
    // render. While a card is dragged its edges stay live on every render, and on the first render
    // after the drag stops they become still.
    for (EdgeShape& shape : edgeShapes_) {
        const auto old = before.constFind(shape.id);
        const bool unchanged = old != before.constEnd() && previous[*old].dimmed == shape.dimmed &&
                               previous[*old].geometry == shape.geometry;
        shape.live = !unchanged;
        if (!unchanged)
            continue;
        if (edgeCache_.members.contains(shape.id))
            ++cachedStill;
        else
            uncached = true;
    }
    // The picture can be kept only when no still edge is missing from it and the count of still
    // edges found in it equals its member count, that is, when it holds exactly the still edges.
    // Otherwise it is redrawn on the next paint.
    if (uncached || cachedStill != edgeCache_.members.size())
        edgeCache_.valid = false;
}

void ERDCanvas::drawNode(QPainter& painter, const ERDGraph::Node& node, const QRectF& rect) const {
    // Draws in card-local coordinates after translating to the rect's corner; callers clip to the
    // rounded card and fill its background first.
    const Colours colours(palette());
    const double w = rect.width();
    const QColor schemaTint = tint(node.key.schema());
    painter.save();
    painter.translate(rect.topLeft());

    QColor band = schemaTint;
    band.setAlphaF(0.2f);
    // The header band is the schema's colour at 0.2 alpha.
    painter.fillRect(QRectF(0, 0, w, headerHeight), band);
    const QFont& header = ERDNodeText::headerFont();
    const QFont& typeFont = ERDNodeText::typeFont();
    QString title = node.key.description();
    if (vanished_.contains(node.key)) {
        const QString gone = tr("no longer exists");
        const double goneWidth = ERDNodeText::width(gone, typeFont);
        // The notice is right-aligned in the header. On a 240-wide card with an 80-wide notice,
        // the title gets 240 − 2·textInset − 86 units before it is cut with an ellipsis.
        drawTextAt(painter, w - textInset - goneWidth,
                   (headerHeight - fontSize(typeFont)) * 0.5 - 1, gone, typeFont,
                   colours.secondaryLabel);
        // The title gives way to the notice rather than running under it.
        title = QFontMetricsF(header).elidedText(title, Qt::ElideRight,
                                                 w - 2 * textInset - goneWidth - 6);
    }
    drawTextAt(painter, textInset, (headerHeight - fontSize(header)) * 0.5 - 2, title, header,
               colours.label);
    // A collapsed card shows only its header: no rows, glyphs or footer.
    if (collapsed_.contains(node.key)) {
        painter.restore();
        return;
    }

    const auto pending = pending_.constFind(node.key);
    // These are the rows that get an expand glyph, one for each pending outgoing key whose first
    // column is in this card. Keys that share a first column share one row.
    QSet<int> expandable;
    if (pending != pending_.constEnd())
        for (const ForeignKeyInfo& key : pending->outgoing)
            if (const auto row = expandRow(node, key))
                expandable.insert(*row);

    const QFont& nameFont = ERDNodeText::nameFont();
    const QFont& badgeFont = ERDNodeText::badgeFont();
    for (int i = 0; i < node.columns.size(); ++i) {
        const ERDGraph::Column& column = node.columns.at(i);
        // Row i starts headerHeight + rowHeight·i down. Name, badges and type are centred in it,
        // using the font size as the text height.
        const double top = headerHeight + rowHeight * i;
        const double y = (rowHeight - fontSize(nameFont)) * 0.5 + top - 2;
        drawTextAt(painter, textInset, y, column.name, nameFont, colours.label);
        // Badges follow the name with 4 units of space, and an FK badge after a PK badge moves
        // right by the PK width.
        double x = textInset + ERDNodeText::width(column.name, nameFont) + 4;
        if (column.isPrimaryKey) {
            const QString pk = QStringLiteral("PK");
            drawTextAt(painter, x, y + 2, pk, badgeFont, schemaTint);
            x += ERDNodeText::width(pk, badgeFont) + 4;
        }
        if (column.isForeignKey)
            drawTextAt(painter, x, y + 2, QStringLiteral("FK"), badgeFont, colours.secondaryLabel);
        const bool rowExpands = expandable.contains(i);
        const double reserve = rowExpands ? rowGlyphReserve : 0;
        // The type is right-aligned at the inset, moved left by the glyph reserve on expandable
        // rows.
        drawTextAt(painter, w - textInset - reserve - ERDNodeText::width(column.typeName, typeFont),
                   y + 1, column.typeName, typeFont, colours.secondaryLabel);
        if (rowExpands)
            drawCircledPlus(painter, w - textInset - 5, top + 9, schemaTint);
    }

    if (pending != pending_.constEnd() && !pending->incoming.isEmpty()) {
        // The footer starts below the last row. With 3 columns, incoming row 0 starts at
        // headerHeight + 3·rowHeight, under a 1-unit separator line.
        const double footer = headerHeight + rowHeight * double(node.columns.size());
        painter.fillRect(QRectF(0, footer, w, 1), colours.separator);
        for (int j = 0; j < pending->incoming.size(); ++j) {
            const double top = footer + rowHeight * j;
            drawCircledPlus(painter, 10, top + 9, schemaTint);
            drawTextAt(painter, footerLabelX, (rowHeight - fontSize(nameFont)) * 0.5 + top - 2,
                       ERDExpansion::footerLabel(pending->incoming.at(j), node.key), nameFont,
                       colours.secondaryLabel);
        }
    }
    painter.restore();
}

void ERDCanvas::paintEvent(QPaintEvent* event) {
    const Colours colours(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Pan is applied before zoom, so a content point p appears at pan + zoom·p; toContent inverts
    // this mapping and axFrame repeats it.
    painter.translate(panOffset_.x, panOffset_.y);
    painter.scale(zoomScale_, zoomScale_);
    // This is the dirty region in content coordinates, grown by one unit so that antialiased
    // pixels at its border are not left out.
    const QRectF visible =
        painter.worldTransform().inverted().mapRect(QRectF(event->rect())).adjusted(-1, -1, 1, 1);

    // Edges are one device pixel wide whatever the zoom: readable when small, and the cosmetic
    // stroker draws thousands of curves far faster than outlining them.
    paintEdges(painter, visible, colours);
    // Cards are painted after the edges, so they cover the curves that run beneath them.
    paintCards(painter, visible, colours);

    if (rubberRect_) {
        QColor fill = colours.accent;
        fill.setAlphaF(0.1f);
        painter.setPen(QPen(colours.accent, 1 / zoomScale_));
        painter.setBrush(fill);
        painter.drawRect(*rubberRect_);
    }
    // This is recorded after painting. paintCards compares the next paint's view with it, so the
    // card layer is built only once the view has held still for a paint.
    lastPaintedView_ = viewKey();
}

void ERDCanvas::paintCard(QPainter& painter, const ERDGraph::Node& node, const QRectF& rect,
                          const Colours& colours) {
    CardCache& card = cards_[node.key];
    const double shownScale = zoomScale_ * devicePixelRatioF();
    const auto pixelsAt = [&rect](double scale) {
        return QSize(int(std::ceil(rect.width() * scale)), int(std::ceil(rect.height() * scale)));
    };
    // A picture is redrawn when it is missing, made for another power-of-two scale, or of the
    // wrong size because the card's rect changed (on collapse, for example). A 200×150 card at
    // scale 2 needs 400×300 pixels.
    if (card.picture.isNull() || !pictureFits(card.pictureScale, shownScale) ||
        card.picture.size() != pixelsAt(card.pictureScale)) {
        const double scale = pictureScaleFor(shownScale);
        const QSize pixels = pixelsAt(scale);
        card.picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set to the scale, the image's logical size equals the card's rect, so the
        // scaled path below draws it exactly over rect with smooth filtering.
        card.picture.setDevicePixelRatio(scale);
        card.picture.fill(Qt::transparent);
        card.pictureScale = scale;
        QPainter content(&card.picture);
        content.setRenderHint(QPainter::Antialiasing);
        content.setRenderHint(QPainter::TextAntialiasing);
        const QRectF local(0, 0, rect.width(), rect.height());
        QPainterPath rounded;
        rounded.addRoundedRect(local, cornerRadius, cornerRadius);
        // Clipping to the rounded rect leaves the corners transparent, so the background and edges
        // show through them.
        content.setClipPath(rounded);
        content.fillRect(local, colours.card);
        drawNode(content, node, local);
        // This counts how often card contents are drawn, as opposed to copied from a picture.
        ++cardContentPaints_;
    }
    // Fading applies only to the picture; the opacity is set back to 1 before the border is drawn.
    painter.setOpacity(vanished_.contains(node.key) ? vanishedOpacity : 1);
    if (card.pictureScale == shownScale) {
        // Pixel for pixel: placed on whole device pixels, no filtering.
        const QPointF at = painter.transform().map(rect.topLeft());
        const qreal ratio = devicePixelRatioF();
        painter.save();
        painter.resetTransform();
        painter.drawImage(
            QPointF(std::round(at.x() * ratio) / ratio, std::round(at.y() * ratio) / ratio),
            card.picture);
        painter.restore();
    } else {
        painter.drawImage(rect.topLeft(), card.picture);
    }
    painter.setOpacity(1);
    // A card in the selection or the focused card gets a 2-unit accent border; any other card gets
    // a 1-unit separator border.
    const bool highlighted = selection_.contains(node.key) || focused_ == node.key;
    const double border = highlighted ? 2 : 1;
    painter.setPen(QPen(highlighted ? colours.accent : colours.separator, border));
    painter.setBrush(Qt::NoBrush);
    // The border lies inside the card, as a layer border does.
    painter.drawRoundedRect(rect.adjusted(border / 2, border / 2, -border / 2, -border / 2),
                            cornerRadius, cornerRadius);
}

void ERDCanvas::paintCards(QPainter& painter, const QRectF& visible, const Colours& colours) {
    struct Item {
        const ERDGraph::Node* node;
        CardState state;
        bool live;
    };
    QList<Item> items;
    items.reserve(graph_.nodes.size());
    // A card changed in the last render is drawn by itself over the layer, and so is every card
    // drawn after it that it (or another card drawn by itself) touches: the cards keep their
    // stacking order. The margin covers a card's smoothed edge and its snap to whole pixels.
    const double margin = 2 / (zoomScale_ * devicePixelRatioF());
    QList<QRectF> liveAreas;
    for (const ERDGraph::Node& node : std::as_const(graph_.nodes)) {
        const auto placed = layout_.nodes.constFind(node.key);
        if (placed == layout_.nodes.constEnd() || !cards_.contains(node.key))
            continue; // not placed, or not rendered yet
        Item item{&node, cardState(node.key, *placed), changedCards_.contains(node.key)};
        // Spreading stops once more than maxLiveCards areas are collected. The layer is then not
        // used at all, and every visible card is drawn directly.
        if (liveAreas.size() <= maxLiveCards) {
            const QRectF area = item.state.rect.adjusted(-margin, -margin, margin, margin);
            // Cards are walked in drawing order. A card overlapping an earlier live card must be
            // live too, or it would sit in the layer beneath a card it should cover.
            item.live =
                item.live || std::any_of(liveAreas.cbegin(), liveAreas.cend(),
                                         [&](const QRectF& r) { return r.intersects(area); });
            if (item.live)
                liveAreas.append(area);
        }
        items.append(std::move(item));
    }

    const ViewKey view = viewKey();
    // This is the whole widget in content coordinates, the area the layer spans.
    const QRectF all = painter.worldTransform().inverted().mapRect(QRectF(rect()));
    bool layered = false;
    if (pictureCaching_ && liveAreas.size() <= maxLiveCards) {
        QList<CardState> members;
        members.reserve(items.size());
        for (const Item& item : std::as_const(items))
            if (!item.live)
                members.append(item.state);
        // The layer is reused only for the same view and the same still cards in the same order,
        // with equal rects, signatures and highlights.
        layered = cardLayer_.valid && cardLayer_.view == view && cardLayer_.members == members;
        // Drawn on the second paint at one view: while the view itself moves (panning, zooming)
        // the layer would be drawn for a single frame.
        if (!layered && lastPaintedView_ == view) {
            // The layer is as large as the widget in device pixels, and it is copied at the
            // widget's origin with no transform.
            cardLayer_.picture = QImage(view.pixels, QImage::Format_ARGB32_Premultiplied);
            cardLayer_.picture.setDevicePixelRatio(view.ratio);
            cardLayer_.picture.fill(Qt::transparent);
            QPainter layer(&cardLayer_.picture);
            layer.setRenderHints(painter.renderHints());
            layer.setTransform(painter.worldTransform());
            // Every still card on screen goes into the layer, not only those in the dirty region,
            // because the layer is reused by later paints.
            for (const Item& item : std::as_const(items))
                if (!item.live && item.state.rect.intersects(all))
                    paintCard(layer, *item.node, item.state.rect, colours);
            cardLayer_.members = std::move(members);
            cardLayer_.view = view;
            cardLayer_.valid = true;
            ++cardLayerPaints_;
            layered = true;
        }
    }
    if (layered) {
        painter.save();
        painter.resetTransform();
        painter.drawImage(QPointF(0, 0), cardLayer_.picture);
        painter.restore();
    }
    // Without the layer, every visible card is drawn from its own picture. With it, only the live
    // cards are drawn, in graph order, on top of the layer.
    for (const Item& item : std::as_const(items))
        if ((!layered || item.live) && item.state.rect.intersects(visible))
            paintCard(painter, *item.node, item.state.rect, colours);

    // Pictures of cards out of sight go first when the pictures outgrow their budget.
    qint64 pictureBytes = 0;
    for (const CardCache& card : std::as_const(cards_))
        pictureBytes += card.picture.sizeInBytes();
    // A 400×300 picture takes 480,000 bytes, so roughly 420 of them fill the 192 MiB budget.
    // Pictures of visible cards are kept even when over budget, and dropped ones are redrawn when
    // shown again.
    if (pictureBytes > cardCacheBudgetBytes)
        for (const Item& item : std::as_const(items))
            if (!item.state.rect.intersects(all))
                cards_[item.node->key].picture = QImage();
}

void ERDCanvas::paintEdges(QPainter& painter, const QRectF& visible, const Colours& colours) {
    QPen mainPen(colours.edge, 1);
    mainPen.setCosmetic(true);
    QPen dimmedPen(colours.dimmedEdge, 1);
    dimmedPen.setCosmetic(true);
    painter.setBrush(Qt::NoBrush);
    // included chooses the shapes. A shape whose control-point bounds miss the area is skipped
    // without being stroked.
    const auto draw = [&](QPainter& p, const QRectF& area, const auto& included) {
        // Dimmed edges first, under the others.
        for (const bool dimmed : {true, false}) {
            p.setPen(dimmed ? dimmedPen : mainPen);
            for (const EdgeShape& shape : std::as_const(edgeShapes_))
                if (included(shape) && shape.dimmed == dimmed && shape.bounds.intersects(area))
                    p.drawPath(shape.path);
        }
    };
    const auto live = [](const EdgeShape& shape) { return shape.live; };
    const auto still = [](const EdgeShape& shape) { return !shape.live; };

    if (!pictureCaching_) {
        // The background is filled with the transform reset, so it covers the widget in widget
        // coordinates whatever the pan and zoom.
        painter.save();
        painter.resetTransform();
        painter.fillRect(rect(), colours.background);
        painter.restore();
        draw(painter, visible, [](const EdgeShape&) { return true; });
        return;
    }
    // The picture holds the background and the edges that did not change: it covers the whole
    // widget and is copied as it is.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // A change of zoom, pan, pixel size, ratio, edge colour or background makes the picture stale,
    // even when no edge changed.
    const bool viewSame =
        edgeCache_.zoom == zoomScale_ && edgeCache_.pan == panOffset_ &&
        edgeCache_.picture.size() == pixels && edgeCache_.picture.devicePixelRatio() == ratio &&
        edgeCache_.colour == colours.edge && edgeCache_.background == colours.background;
    if (!edgeCache_.valid || !viewSame) {
        edgeCache_.picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        edgeCache_.picture.setDevicePixelRatio(ratio);
        edgeCache_.picture.fill(colours.background);
        edgeCache_.zoom = zoomScale_;
        edgeCache_.pan = panOffset_;
        edgeCache_.colour = colours.edge;
        edgeCache_.background = colours.background;
        // members records which edges the picture holds, so that rebuildEdges can compare it with
        // the next render's still edges.
        edgeCache_.members.clear();
        for (const EdgeShape& shape : std::as_const(edgeShapes_))
            if (!shape.live)
                edgeCache_.members.insert(shape.id);
        QPainter cache(&edgeCache_.picture);
        cache.setRenderHint(QPainter::Antialiasing);
        cache.setTransform(painter.worldTransform());
        const QRectF all = painter.worldTransform().inverted().mapRect(QRectF(rect()));
        // Still edges across the whole widget are drawn, not only those in the dirty region,
        // because later paints reuse the picture.
        draw(cache, all, still);
        edgeCache_.valid = true;
    }
    painter.save();
    painter.resetTransform();
    // Source mode copies the picture, background included, over whatever was there; this is what
    // lets the widget be opaque.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), edgeCache_.picture);
    painter.restore();
    // Live edges go over the picture and under the cards that paintCards draws next.
    draw(painter, visible, live);
}

void ERDCanvas::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Light or dark: every card picture is drawn again in the new colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Clearing the pictures makes each card redraw on its next paint, while the layer and the
        // edge picture are rebuilt on the next paint itself.
        for (CardCache& card : cards_)
            card.picture = QImage();
        cardLayer_.valid = false;
        edgeCache_.valid = false;
        update();
    }
}

// ---- Viewport -----------------------------------------------------------------------------

void ERDCanvas::reportViewport() {
    // The viewport is reported only when a callback is set; nothing else depends on it here.
    if (onViewport)
        onViewport(zoomScale_, panOffset_);
}

void ERDCanvas::zoomToFit() {
    // With no placed tables or no area, the view is left as it is.
    if (layout_.nodes.isEmpty() || width() <= 0 || height() <= 0)
        return;
    QRectF box;
    // Full laid-out frames are used, so collapsed cards count at their full height.
    for (const ERDLayout::PlacedNode& placed : std::as_const(layout_.nodes)) {
        const ERDRect& f = placed.frame;
        box = box.united(QRectF(f.origin.x, f.origin.y, f.size.width, f.size.height));
    }
    if (box.width() <= 0 || box.height() <= 0)
        return;
    // For a 1080×680 widget and a 2000×1200 box: min(1000/2000, 600/1200) = 0.5, which is then
    // clamped to the fit limits. A box centred at (1000, 600) gets a pan of (540 − 500, 340 − 300)
    // = (40, 40).
    const double scale = std::clamp(
        std::min((width() - fitPadding) / box.width(), (height() - fitPadding) / box.height()),
        minFitZoom, maxFitZoom);
    zoomScale_ = scale;
    panOffset_ = {width() / 2.0 - scale * box.center().x(),
                  height() / 2.0 - scale * box.center().y()};
    update();
    updateAccessibleNodes();
    reportViewport();
}

void ERDCanvas::setZoom(double zoom, const QPointF& anchor) {
    // The content point under the anchor stays put. Zooming from 1 to 2 at anchor x 100 with pan 0
    // gives a pan of 100 − 2·(100 − 0) = −100, and content x 100 still lands at −100 + 200 = 100.
    const double z = std::clamp(zoom, minZoom, maxZoom);
    // An unchanged zoom, including one already at its limit, neither repaints nor reports.
    if (z == zoomScale_)
        return;
    const double r = z / zoomScale_;
    panOffset_ = {anchor.x() - r * (anchor.x() - panOffset_.x),
                  anchor.y() - r * (anchor.y() - panOffset_.y)};
    zoomScale_ = z;
    update();
    updateAccessibleNodes();
    reportViewport();
}

void ERDCanvas::zoomIn() {
    // Keyboard and menu zoom steps are anchored at the widget's centre.
    setZoom(zoomScale_ * zoomStep, QRectF(rect()).center());
}

void ERDCanvas::zoomOut() {
    setZoom(zoomScale_ / zoomStep, QRectF(rect()).center());
}

void ERDCanvas::zoomReset() {
    // The reset does not go through setZoom and its clamp; a zero pan puts the content origin at
    // the widget's top left.
    zoomScale_ = 1;
    panOffset_ = ERDPoint::zero;
    update();
    updateAccessibleNodes();
    reportViewport();
}

void ERDCanvas::panBy(double dx, double dy) {
    // Content moves by the same number of widget pixels in either direction, whatever the zoom.
    panOffset_ = {panOffset_.x + dx, panOffset_.y + dy};
    update();
    updateAccessibleNodes();
    reportViewport();
}

QPointF ERDCanvas::toContent(const QPointF& widgetPoint) const {
    // This inverts the paint transform: with pan 40 and zoom 0.5, widget x 240 is content x 400.
    return {(widgetPoint.x() - panOffset_.x) / zoomScale_,
            (widgetPoint.y() - panOffset_.y) / zoomScale_};
}

// ---- Hit tests ----------------------------------------------------------------------------

std::optional<ERDTableKey> ERDCanvas::nodeKey(const QPointF& p) const {
    // Walking backwards finds the last-drawn card first, so the topmost of overlapping cards wins.
    for (auto it = graph_.nodes.crbegin(); it != graph_.nodes.crend(); ++it) {
        const auto placed = layout_.nodes.constFind(it->key);
        if (placed == layout_.nodes.constEnd())
            continue;
        const QRectF r = cardRect(it->key, *placed);
        // The test includes all four borders, and a collapsed card is hit only on its header.
        if (p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom())
            return it->key;
    }
    return std::nullopt;
}

// Returns hit areas in card-local coordinates, and an empty list for collapsed or unplaced cards
// and for cards with no pending expansion.
QList<ERDCanvas::Affordance> ERDCanvas::affordanceRects(const ERDGraph::Node& node) const {
    QList<Affordance> rects;
    const auto placed = layout_.nodes.constFind(node.key);
    const auto pending = pending_.constFind(node.key);
    if (collapsed_.contains(node.key) || placed == layout_.nodes.constEnd() ||
        pending == pending_.constEnd())
        return rects;
    const double w = placed->frame.size.width;
    for (const ForeignKeyInfo& key : pending->outgoing)
        if (const auto row = expandRow(node, key))
            rects.append(
                {key, false, QRectF(w - 28, headerHeight + rowHeight * *row, 28, rowHeight)});
    const double footer = headerHeight + rowHeight * double(node.columns.size());
    // An incoming key gets the whole width of its footer row, one row per key in pending order.
    for (int j = 0; j < pending->incoming.size(); ++j)
        rects.append(
            {pending->incoming.at(j), true, QRectF(0, footer + rowHeight * j, w, rowHeight)});
    return rects;
}

std::optional<std::pair<ForeignKeyInfo, ERDTableKey>>
ERDCanvas::affordanceHit(const QPointF& p) const {
    const auto key = nodeKey(p);
    if (!key)
        return std::nullopt;
    const ERDGraph::Node* node = graph_.node(*key);
    const auto placed = layout_.nodes.constFind(*key);
    if (!node || placed == layout_.nodes.constEnd())
        return std::nullopt;
    // The point is made relative to the card's origin, the frame affordanceRects works in.
    const QPointF local = p - QPointF(placed->frame.origin.x, placed->frame.origin.y);
    for (const Affordance& affordance : affordanceRects(*node))
        if (affordance.rect.contains(local))
            return std::pair{affordance.foreignKey, *key};
    return std::nullopt;
}

std::optional<QString> ERDCanvas::edgeID(const QPointF& p) const {
    // The band is at least 8 content units wide and at least 8 widget pixels on screen. At zoom
    // 0.5 it is 16 units (8 px); at zoom 2 it is 8 units (16 px).
    const double width = std::max(hitStrokeWidth, hitStrokeWidth / zoomScale_);
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(2);
    // Edges are tried in graph order, and the first whose band contains the point is returned.
    for (const EdgeHitPath& hit : edgeHitPaths_) {
        // A curve lies within its control points: most edges are ruled out without outlining.
        if (!hit.curve.controlPointRect().adjusted(-width, -width, width, width).contains(p))
            continue;
        if (stroker.createStroke(hit.curve).contains(p))
            return hit.id;
    }
    return std::nullopt;
}

// ---- Mouse and keys -----------------------------------------------------------------------

void ERDCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Only the left button starts a gesture; other buttons go on to QWidget.
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    hideHover(); // an edge's details would stay behind while a card or the view moves
    const QPointF v = event->position();
    const QPointF p = toContent(v);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    // An expand hit wins over selecting or dragging its card, and it starts no gesture.
    if (const auto hit = affordanceHit(p)) {
        if (onExpand)
            onExpand(hit->first, hit->second);
        return;
    }
    const auto key = nodeKey(p);
    const auto placed = key ? layout_.nodes.constFind(*key) : layout_.nodes.constEnd();
    if (key && placed != layout_.nodes.constEnd()) {
        // Shift-click toggles the card in the selection and starts no drag.
        if (shift) {
            QSet<ERDTableKey> toggled = selection_;
            if (!toggled.remove(*key))
                toggled.insert(*key);
            if (onSelect)
                onSelect(toggled);
            return;
        }
        // Pressing a card that is already selected leaves the selection as it is instead of
        // narrowing it to that card.
        if (!selection_.contains(*key) && onSelect)
            onSelect({*key});
        // The drag keeps the card's origin and the mouse position at the press; each move computes
        // from these rather than adding up small steps.
        drag_ = NodeDrag{*key, placed->frame.origin, v};
        return;
    }
    if (shift) {
        drag_ = RubberDrag{p};
        return;
    }
    // A plain press on empty space clears the selection and starts panning.
    if (onSelect)
        onSelect({});
    drag_ = PanDrag{panOffset_, v};
}

void ERDCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF v = event->position();
    const QPointF p = toContent(v);
    if (const auto* node = std::get_if<NodeDrag>(&drag_)) {
        // The canvas does not move the card itself: the owner gets the new origin, which is the
        // start origin plus the mouse travel divided by the zoom, so 60 px at zoom 2 moves the
        // card 30 units.
        if (onMoveNode)
            onMoveNode(node->key,
                       {node->startOrigin.x + (v.x() - node->startMouse.x()) / zoomScale_,
                        node->startOrigin.y + (v.y() - node->startMouse.y()) / zoomScale_});
        return;
    }
    if (const auto* pan = std::get_if<PanDrag>(&drag_)) {
        // Panning follows the mouse's whole travel since the press, in widget pixels.
        panOffset_ = {pan->startOffset.x + v.x() - pan->startMouse.x(),
                      pan->startOffset.y + v.y() - pan->startMouse.y()};
        update();
        updateAccessibleNodes();
        reportViewport();
        return;
    }
    if (const auto* rubber = std::get_if<RubberDrag>(&drag_)) {
        // The band is normalized, so dragging in any direction gives a positive size.
        rubberRect_ = QRectF(rubber->startContent, p).normalized();
        update();
        return;
    }
    // No gesture: the edge tooltip follows the pointer.
    if (nodeKey(p)) {
        hideHover();
        return;
    }
    // An edge without details shows nothing.
    if (const auto id = edgeID(p)) {
        if (const auto detail = edgeDetails_.constFind(*id); detail != edgeDetails_.constEnd()) {
            showHover(ERDEdgeDetail::hoverText(*detail), v);
            return;
        }
    }
    hideHover();
}

void ERDCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (const auto* rubber = std::get_if<RubberDrag>(&drag_)) {
        const QRectF band = QRectF(rubber->startContent, toContent(event->position())).normalized();
        const ERDRect area(band.x(), band.y(), band.width(), band.height());
        QSet<ERDTableKey> touched;
        for (const ERDGraph::Node& node : std::as_const(graph_.nodes)) {
            const auto placed = layout_.nodes.constFind(node.key);
            // The whole laid-out frame counts, also for a card shown collapsed.
            if (placed != layout_.nodes.constEnd() && placed->frame.intersects(area))
                touched.insert(node.key);
        }
        // The band replaces the selection rather than adding to it, and an empty band clears it.
        if (onSelect)
            onSelect(touched);
        rubberRect_.reset();
        update();
    }
    // Any button's release ends whatever gesture was running.
    drag_ = std::monostate{};
    QWidget::mouseReleaseEvent(event);
}

void ERDCanvas::wheelEvent(QWheelEvent* event) {
    const QPointF v = event->position();
    // Pixel deltas from touchpads; a mouse wheel notch (120) counts as 10 points.
    const QPointF delta = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta())
                                                        : QPointF(event->angleDelta()) / 12.0;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & (Qt::AltModifier | Qt::ControlModifier)) {
        // Some systems turn the wheel sideways while Alt is held.
        const double dy = delta.y() != 0 ? delta.y() : delta.x();
        // A 10-point notch zooms by 1.1 and a −10 notch by 0.9, while 100 points of touchpad delta
        // double the zoom, always around the pointer.
        setZoom(zoomScale_ * (1 + dy / 100), v);
    } else {
        panBy(delta.x(), delta.y());
    }
    event->accept();
}

bool ERDCanvas::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is the step in scale since its last event, so 0.05 zooms 5 %
            // around the fingers.
            setZoom(zoomScale_ * (1 + gesture->value()), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void ERDCanvas::keyPressEvent(QKeyEvent* event) {
    // Shift gives one-unit steps for fine placement; otherwise nudgeStep is used.
    const double step = event->modifiers().testFlag(Qt::ShiftModifier) ? 1 : nudgeStep;
    double dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        dx = -step;
        break;
    case Qt::Key_Right:
        dx = step;
        break;
    case Qt::Key_Up:
        dy = -step;
        break;
    case Qt::Key_Down:
        dy = step;
        break;
    default:
        // Keys other than the arrows go to QWidget.
        QWidget::keyPressEvent(event);
        return;
    }
    if (onNudge)
        onNudge(dx, dy);
}

// ---- Context menu -------------------------------------------------------------------------

std::unique_ptr<QMenu> ERDCanvas::contextMenu(const QPointF& widgetPoint) {
    const auto key = nodeKey(toContent(widgetPoint));
    if (!key)
        return nullptr;
    // Right-clicking a card outside the selection selects that card alone, and tells the owner.
    if (!selection_.contains(*key)) {
        selection_ = {*key};
        if (onSelect)
            onSelect(selection_);
    }
    // The clicked card is kept so that the actions work on it after the menu closes and the
    // pointer moves.
    contextKey_ = key;

    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("erd-node-menu"));
    // The action looks up the callback member when it is triggered, not when the menu is built,
    // and does nothing when the member is empty or no card was clicked.
    const auto withKey = [this](const std::function<void(const ERDTableKey&)>& callback) {
        return [this, &callback] {
            if (contextKey_ && callback)
                callback(*contextKey_);
        };
    };
    menu->addAction(tr("Browse Data"), this, withKey(onBrowseData));
    menu->addAction(tr("View Structure"), this, withKey(onViewStructure));
    menu->addSeparator();
    menu->addAction(tr("Copy Table Name"), this, [this] {
        if (contextKey_)
            QGuiApplication::clipboard()->setText(
                SQLIdentifier::qualified(contextKey_->schema(), contextKey_->name()));
    });
    menu->addSeparator();
    menu->addAction(focused_ == *key ? tr("Unfocus") : tr("Focus"), this, withKey(onFocusToggle));
    menu->addSeparator();
    // With two or more selected tables the label gives their count.
    const QString remove = selection_.size() < 2
                               ? tr("Remove from Diagram")
                               : QStringLiteral("Remove %1 Tables").arg(selection_.size());
    menu->addAction(remove, this, [this] {
        if (!contextKey_ || !onRemove)
            return;
        // The whole selection is removed when the clicked card is in it; otherwise only that card
        // is removed.
        onRemove(selection_.contains(*contextKey_) ? selection_ : QSet<ERDTableKey>{*contextKey_});
    });
    return menu;
}

void ERDCanvas::contextMenuEvent(QContextMenuEvent* event) {
    hideHover();
    // menu_ keeps the menu alive while popup() shows it without blocking; opening the next one
    // destroys the previous one.
    menu_ = contextMenu(event->pos());
    if (menu_)
        menu_->popup(event->globalPos());
    // The event is accepted even off a card, where no menu is shown.
    event->accept();
}

// ---- Edge tooltip -------------------------------------------------------------------------

void ERDCanvas::showHover(const QString& text, const QPointF& near) {
    if (!hoverLabel_) {
        // The label is created on first use. It lets mouse events through, so it never takes the
        // hover away from the canvas.
        hoverLabel_ = new QLabel(this);
        hoverLabel_->setObjectName(QStringLiteral("erd-edge-hover"));
        hoverLabel_->setTextFormat(Qt::PlainText);
        hoverLabel_->setWordWrap(false);
        hoverLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
        hoverLabel_->setContentsMargins(6, 4, 6, 4);
    }
    const Colours colours(palette());
    // The tooltip's background is the base colour at 0.95 alpha over the diagram.
    QColor background = palette().color(QPalette::Base);
    background.setAlphaF(0.95f);
    hoverLabel_->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; "
                                              "border-radius: 5px; color: %3; }")
                                   .arg(background.name(QColor::HexArgb),
                                        colours.separator.name(QColor::HexArgb),
                                        colours.label.name(QColor::HexArgb)));
    hoverLabel_->setText(text);
    hoverLabel_->adjustSize();
    // The label sits 12 pixels below and right of the pointer, and moves left or up to stay 8
    // pixels inside the widget. With a 200-wide label in an 800-wide canvas, a pointer at x 700
    // gives min(712, 592) = 592.
    const int x = int(std::min(near.x() + 12, double(width() - hoverLabel_->width() - 8)));
    const int y = int(std::min(near.y() + 12, double(height() - hoverLabel_->height() - 8)));
    hoverLabel_->move(x, y);
    hoverLabel_->raise();
    hoverLabel_->show();
}

void ERDCanvas::hideHover() {
    if (hoverLabel_)
        hoverLabel_->hide();
}

void ERDCanvas::leaveEvent(QEvent* event) {
    hideHover();
    QWidget::leaveEvent(event);
}

// ---- Export -------------------------------------------------------------------------------

std::optional<QRectF> ERDCanvas::exportContentBox() const {
    // An empty graph, or one with no placed table, has nothing to export.
    if (graph_.nodes.isEmpty())
        return std::nullopt;
    std::optional<QRectF> box;
    for (const ERDGraph::Node& node : graph_.nodes) {
        const auto placed = layout_.nodes.constFind(node.key);
        if (placed == layout_.nodes.constEnd())
            continue;
        const QRectF r = cardRect(node.key, *placed);
        // Collapsed cards count at their header height, as they are drawn.
        box = box ? box->united(r) : r;
    }
    if (!box)
        return std::nullopt;
    // Tight bounds of the curves and markers: a loop that bulges out of its card is kept.
    for (const EdgeShape& shape : edgeShapes_)
        box = box->united(shape.path.boundingRect());
    // Everything is grown by exportMargin on every side, so nothing touches the picture's border.
    return box->adjusted(-exportMargin, -exportMargin, exportMargin, exportMargin);
}

void ERDCanvas::drawContent(QPainter& painter, const QRectF& box) const {
    // Draws directly from the graph without any cache: the pens scale with the painter, there is
    // no selection highlight and vanished cards are not faded.
    const Colours colours(palette());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(-box.topLeft());
    // After the translation the box's top left sits at the painter's origin, and the background
    // fills exactly the box.
    painter.fillRect(box, colours.background);
    painter.setBrush(Qt::NoBrush);
    for (const bool dimmed : {true, false}) {
        painter.setPen(QPen(dimmed ? colours.dimmedEdge : colours.edge, 1));
        for (const EdgeShape& shape : edgeShapes_)
            if (shape.dimmed == dimmed)
                painter.drawPath(shape.path);
    }
    for (const ERDGraph::Node& node : graph_.nodes) {
        const auto placed = layout_.nodes.constFind(node.key);
        if (placed == layout_.nodes.constEnd())
            continue;
        const QRectF r = cardRect(node.key, *placed);
        QPainterPath rounded;
        rounded.addRoundedRect(r, cornerRadius, cornerRadius);
        painter.save();
        painter.fillPath(rounded, colours.card);
        painter.setClipPath(rounded);
        drawNode(painter, node, r);
        painter.setClipping(false);
        painter.setPen(QPen(colours.separator, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded);
        painter.restore();
    }
    painter.restore();
}

std::optional<ERDPictureExport::Picture> ERDCanvas::exportPicture() const {
    const auto box = exportContentBox();
    if (!box)
        return std::nullopt;
    // The QPicture records drawing commands and the box gives their bounds, so the caller can
    // scale the export without loss.
    ERDPictureExport::Picture exported{QPicture(), *box};
    QPainter painter;
    // If the painter cannot begin on the picture, nothing is exported.
    if (!painter.begin(&exported.picture))
        return std::nullopt;
    drawContent(painter, *box);
    painter.end();
    return exported;
}

// ---- Accessibility ------------------------------------------------------------------------

QRect ERDCanvas::axFrame(const QRectF& content) const {
    // Maps a content rect through pan and zoom to widget coordinates, rounded outward to whole
    // pixels.
    return QRectF(panOffset_.x + zoomScale_ * content.x(), panOffset_.y + zoomScale_ * content.y(),
                  zoomScale_ * content.width(), zoomScale_ * content.height())
        .toAlignedRect();
}

void ERDCanvas::updateAccessibleNodes() {
    // Only marks the list stale and bumps the generation, so rapid pans and zooms cost no rebuild.
    // Accessibility clients are told of the change only while one is active.
    ++accessibleGeneration_;
    accessibleNodesStale_ = true;
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

const QList<ERDCanvas::AccessibleNode>& ERDCanvas::accessibleNodes() const {
    // The list is rebuilt on first read after a change; the const members it fills are declared
    // mutable.
    if (accessibleNodesStale_)
        buildAccessibleNodes();
    return accessibleNodes_;
}

void ERDCanvas::buildAccessibleNodes() const {
    accessibleNodesStale_ = false;
    accessibleNodes_.clear();
    for (const ERDGraph::Node& node : std::as_const(graph_.nodes)) {
        const auto placed = layout_.nodes.constFind(node.key);
        if (placed == layout_.nodes.constEnd())
            continue;
        const ERDRect& f = placed->frame;
        // A card's accessible frame is its full laid-out frame, also when it is collapsed.
        const QRectF frame(f.origin.x, f.origin.y, f.size.width, f.size.height);
        QString label = node.key.description();
        if (vanished_.contains(node.key))
            label += tr(" (no longer exists)");
        accessibleNodes_.append({AccessibleNode::Role::card,
                                 QStringLiteral("erd-node-") + node.key.description(), label,
                                 axFrame(frame)});
        for (const Affordance& affordance : affordanceRects(node)) {
            const QString name = affordance.foreignKey.constraintName;
            // Expand buttons are named after their constraint, with a footer or row prefix telling
            // incoming keys from outgoing ones.
            accessibleNodes_.append({AccessibleNode::Role::expandButton,
                                     (affordance.isFooter ? QStringLiteral("erd-footer-")
                                                          : QStringLiteral("erd-expand-")) +
                                         name,
                                     tr("Expand %1").arg(name),
                                     axFrame(affordance.rect.translated(frame.topLeft()))});
        }
    }
    // Edges get their curve's control-point bounds, padded by 4 units, as their accessible frame.
    for (const EdgeHitPath& hit : std::as_const(edgeHitPaths_))
        accessibleNodes_.append(
            {AccessibleNode::Role::edge, QStringLiteral("erd-edge-") + hit.constraintName,
             hit.constraintName, axFrame(hit.curve.controlPointRect().adjusted(-4, -4, 4, 4))});
}

} // namespace vorn
