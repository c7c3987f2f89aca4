#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>

namespace vorn {

class ERDCanvas;

// The canvas as an accessibility group whose children are its cards, expand affordances and
// edges, as ERDCanvas::accessibleNodes() lists them. Qt keeps one of these per canvas; it makes
// the child elements on demand and drops them once the canvas has rebuilt its list.
class ERDCanvasAccessible : public QAccessibleWidget {
public:
    explicit ERDCanvasAccessible(ERDCanvas* canvas);
    ~ERDCanvasAccessible() override;

    // Has Qt make one of these for every canvas; the first canvas calls it, later calls do
    // nothing.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;

private:
    ERDCanvas* canvas() const;
    void dropElements() const;

    mutable QList<QAccessible::Id> ids_;
    mutable int generation_ = -1;
};

} // namespace vorn
