#pragma once

#include "app/diagram/ERDPictureExport.h"
#include "core/CatalogRecords.h"
#include "data/diagram/ERDCardinality.h"
#include "data/diagram/ERDExpansion.h"
#include "data/diagram/ERDGeometry.h"
#include "data/diagram/ERDGraph.h"
#include "data/diagram/ERDLayout.h"
#include "data/diagram/ERDNodeMetrics.h"
#include "data/diagram/ERDTableKey.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QLabel;
class QMenu;

namespace vorn {

// The diagram canvas: one card per table and one curve per foreign key, drawn at any zoom and
// pan. It is fed copies of the diagram state by its owner (which then calls render() once) and
// reports every gesture through its callbacks; it changes no diagram data itself. Zoom and pan
// are its own: it applies them at once and reports them through onViewport.
//
// Coordinates: content points are those of ERDLayout (y down); a content point p shows at the
// widget point panOffset + zoomScale × p.
class ERDCanvas : public QWidget {
    Q_OBJECT
public:
    // Card geometry, in content points.
    static constexpr double headerHeight = ERDNodeMetrics::headerHeight;
    static constexpr double rowHeight = ERDNodeMetrics::rowHeight;
    static constexpr double textInset = 10;
    static constexpr double cornerRadius = 6;
    static constexpr double exportMargin = 24;
    static constexpr double minZoom = 0.25;
    static constexpr double maxZoom = 4;
    static constexpr double zoomStep = 1.25;
    static constexpr double minFitZoom = 0.05;
    static constexpr double maxFitZoom = 1;
    static constexpr double nudgeStep = 8;

    explicit ERDCanvas(QWidget* parent = nullptr);
    ~ERDCanvas() override;

    // Inputs, stored as given; nothing is redrawn until render().
    void setGraph(const ERDGraph& graph);
    void setLayout(const ERDLayout& layout);
    // Keyed by the edge identifier: from-schema "." from-table "." constraint name.
    void setEdgeDetails(const QHash<QString, ForeignKeyInfo>& details);
    void setSelection(const QSet<ERDTableKey>& selection);
    void setPending(const QHash<ERDTableKey, ERDPendingExpansion>& pending);
    void setFocused(const std::optional<ERDTableKey>& focused);
    void setCollapsed(const QSet<ERDTableKey>& collapsed);
    void setVanished(const QSet<ERDTableKey>& vanished);
    void setZoomScale(double zoom);
    void setPanOffset(const ERDPoint& pan);

    const ERDGraph& graph() const { return graph_; }
    const ERDLayout& layout() const { return layout_; }
    const QSet<ERDTableKey>& selection() const { return selection_; }
    double zoomScale() const { return zoomScale_; }
    ERDPoint panOffset() const { return panOffset_; }

    // Redraws everything from the inputs; card contents only where they changed.
    void render();
    // Fits all placed cards into the widget (scale 0.05 to 1, centred) and reports the viewport.
    void zoomToFit();
    bool pendingZoomToFit() const { return pendingZoomToFit_; }
    void setPendingZoomToFit(bool pending) { pendingZoomToFit_ = pending; }

    // Zooms to z (clamped to 0.25–4) keeping the content point under `anchor` (widget point)
    // in place; reports the viewport when the zoom changed.
    void setZoom(double zoom, const QPointF& anchor);
    void zoomIn();
    void zoomOut();
    // Zoom 1 and pan (0, 0), reported even when the canvas was already there.
    void zoomReset();

    // Callbacks; each is optional.
    std::function<void(const QSet<ERDTableKey>&)> onSelect;
    std::function<void(const ERDTableKey&, const ERDPoint&)> onMoveNode;
    std::function<void(double dx, double dy)> onNudge;
    std::function<void(const ForeignKeyInfo&, const ERDTableKey&)> onExpand;
    std::function<void(const ERDTableKey&)> onFocusToggle;
    std::function<void(const ERDTableKey&)> onBrowseData;
    std::function<void(const ERDTableKey&)> onViewStructure;
    std::function<void(const QSet<ERDTableKey>&)> onRemove;
    std::function<void(double zoom, const ERDPoint& pan)> onViewport;

    // Hit tests, content point in.
    std::optional<ERDTableKey> nodeKey(const QPointF& content) const;
    struct Affordance {
        ForeignKeyInfo foreignKey;
        bool isFooter = false;
        QRectF rect; // card-local
    };
    QList<Affordance> affordanceRects(const ERDGraph::Node& node) const;
    std::optional<std::pair<ForeignKeyInfo, ERDTableKey>>
    affordanceHit(const QPointF& content) const;
    std::optional<QString> edgeID(const QPointF& content) const;

    // The card context menu at a widget point; null over empty space.
    std::unique_ptr<QMenu> contextMenu(const QPointF& widgetPoint);

    // Export. The box covers every placed card and edge plus a 24-point margin.
    std::optional<QRectF> exportContentBox() const;
    // The diagram as the canvas shows it now, for ERDPictureExport; none without a placed card.
    // Every card at full opacity with a plain border: no selection, fading or rubber band.
    std::optional<ERDPictureExport::Picture> exportPicture() const;

    // How many times a card's contents were drawn into its cached picture (not counting
    // export), for checking that cheap changes redraw no card.
    int cardContentPaints() const { return cardContentPaints_; }
    // How many times the picture of the cards that stay put was drawn: a drag draws it once,
    // then only the dragged card over it.
    int cardLayerPaints() const { return cardLayerPaints_; }
    // Off: every frame draws every edge and card by itself, as a check that the cached pictures
    // show the same. On by default.
    void setPictureCaching(bool on);

    // The accessibility elements below the canvas, rebuilt by render(), a zoom and a fit.
    struct AccessibleNode {
        enum class Role { card, expandButton, edge };
        Role role = Role::card;
        QString identifier; // e.g. "erd-node-public.orders", "erd-expand-orders_fk"
        QString label;
        QRect frame; // widget coordinates
    };
    // Made when first asked for after a change: a drag frame would otherwise make every entry
    // again.
    const QList<AccessibleNode>& accessibleNodes() const;
    // Changes with every change of accessibleNodes(), so elements made before know they are stale.
    int accessibleGeneration() const { return accessibleGeneration_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct NodeDrag {
        ERDTableKey key;
        ERDPoint startOrigin;
        QPointF startMouse;
    };
    struct PanDrag {
        ERDPoint startOffset;
        QPointF startMouse;
    };
    struct RubberDrag {
        QPointF startContent;
    };
    using DragState = std::variant<std::monostate, NodeDrag, PanDrag, RubberDrag>;

    struct EdgeHitPath {
        QString id;
        QString constraintName;
        QPainterPath curve;
    };

    struct Colours;

    // What an edge's path is made from.
    struct EdgeGeometry {
        ERDEdgeRoute route;
        ERDEdgeMarkers markers;
        bool operator==(const EdgeGeometry&) const = default;
    };

    // One edge as drawn: its curve and end markers.
    struct EdgeShape {
        QString id;
        QPainterPath path;
        QRectF bounds;
        EdgeGeometry geometry;
        bool dimmed = false;
        bool live = false; // changed in the last render: drawn directly, not from the picture
    };

    // A picture of the unchanged edges at the current zoom and pan, so a drag redraws only the
    // edges of the dragged card.
    struct EdgeCache {
        QImage picture;
        QSet<QString> members;
        double zoom = 0;
        ERDPoint pan;
        QColor colour;
        QColor background;
        bool valid = false;
    };

    struct CardCache {
        size_t signature = 0;
        QImage picture; // empty until first painted
        double pictureScale = 0;
    };

    // What a card looks like where it lies: unchanged, it can come from the card layer.
    struct CardState {
        ERDTableKey key;
        QRectF rect;
        size_t signature = 0;
        bool highlighted = false;
        bool operator==(const CardState&) const = default;
    };

    // The view a picture is drawn for.
    struct ViewKey {
        double zoom = 0;
        ERDPoint pan;
        QSize pixels;
        qreal ratio = 0;
        qint64 paletteKey = 0;
        bool operator==(const ViewKey&) const = default;
    };

    // A picture of the cards that did not change in the last render, at the current view, drawn
    // over the edges: a drag frame shows it and then draws only the dragged card (and any card
    // above it that it touches) by itself.
    struct CardLayer {
        QImage picture;
        QList<CardState> members; // in drawing order
        ViewKey view;
        bool valid = false;
    };

    void syncNodes();
    void rebuildEdges();
    void updateAccessibleNodes();
    void buildAccessibleNodes() const;
    void reportViewport();
    void panBy(double dx, double dy);
    QRectF cardRect(const ERDTableKey& key, const ERDLayout::PlacedNode& placed) const;
    size_t signature(const ERDGraph::Node& node) const;
    void drawNode(QPainter& painter, const ERDGraph::Node& node, const QRectF& rect) const;
    void drawContent(QPainter& painter, const QRectF& box) const;
    void paintEdges(QPainter& painter, const QRectF& visible, const Colours& colours);
    void paintCards(QPainter& painter, const QRectF& visible, const Colours& colours);
    // Draws one card from its picture (made first when missing or at another scale), with its
    // border.
    void paintCard(QPainter& painter, const ERDGraph::Node& node, const QRectF& rect,
                   const Colours& colours);
    ViewKey viewKey() const;
    CardState cardState(const ERDTableKey& key, const ERDLayout::PlacedNode& placed) const;
    void showHover(const QString& text, const QPointF& near);
    void hideHover();
    QPointF toContent(const QPointF& widgetPoint) const;
    QRect axFrame(const QRectF& content) const;

    ERDGraph graph_;
    ERDLayout layout_;
    QHash<QString, ForeignKeyInfo> edgeDetails_;
    QSet<ERDTableKey> selection_;
    QHash<ERDTableKey, ERDPendingExpansion> pending_;
    std::optional<ERDTableKey> focused_;
    QSet<ERDTableKey> collapsed_;
    QSet<ERDTableKey> vanished_;
    double zoomScale_ = 1;
    ERDPoint panOffset_;

    std::optional<QRectF> rubberRect_;
    QList<EdgeHitPath> edgeHitPaths_;
    QList<EdgeShape> edgeShapes_;
    EdgeCache edgeCache_;
    mutable QHash<ERDTableKey, CardCache> cards_;
    QHash<ERDTableKey, CardState> renderedCards_; // each placed card as of the last render
    QSet<ERDTableKey> changedCards_;              // changed in the last render
    CardLayer cardLayer_;
    std::optional<ViewKey> lastPaintedView_;
    bool pictureCaching_ = true;
    QHash<ERDTableKey, int> nodeIndex_; // position in graph_.nodes
    mutable QList<AccessibleNode> accessibleNodes_;
    mutable bool accessibleNodesStale_ = true;
    int accessibleGeneration_ = 0;
    std::unique_ptr<QMenu> menu_;
    QPointer<QLabel> hoverLabel_;
    std::optional<ERDTableKey> contextKey_;
    bool pendingZoomToFit_ = false;
    DragState drag_;
    mutable int cardContentPaints_ = 0;
    int cardLayerPaints_ = 0;
};

} // namespace vorn
