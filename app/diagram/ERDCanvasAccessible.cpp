/*
 * Shows the canvas to assistive technology as a group whose children mirror
 * ERDCanvas::accessibleNodes(). The group registers one ERDAccessibleElement per index on demand
 * and keeps their ids. Each element records the canvas's accessibleGeneration when it is made and
 * reads its entry by index. Once the canvas bumps the generation, every older element reports
 * itself invalid and answers with empty text, an empty rect and NoRole. The group notices a new
 * generation on its next child() call, deletes every element it registered and makes fresh ones.
 * install() registers the factory that makes the group for ERDCanvas widgets.
 */
#include "app/diagram/ERDCanvasAccessible.h"

#include "app/diagram/ERDCanvas.h"

#include <QPointer>
#include <QWindow>

#include <mutex>

namespace vorn {

namespace {

// One card, expand affordance or edge below the canvas's accessibility element; stale once the
// canvas rebuilds its elements.
class ERDAccessibleElement : public QAccessibleInterface {
public:
    ERDAccessibleElement(ERDCanvas* canvas, int index)
        : canvas_(canvas), index_(index), generation_(canvas->accessibleGeneration()) {}

    // Valid only while the canvas lives, its list has not been rebuilt since this element was
    // made, and the index still lies inside that list; every reader below checks this first.
    bool isValid() const override {
        return canvas_ && canvas_->accessibleGeneration() == generation_ &&
               index_ < canvas_->accessibleNodes().size();
    }
    // No QObject backs an element: its identity is the id the group registered for it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return canvas_ ? canvas_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return canvas_ ? QAccessible::queryAccessibleInterface(canvas_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        const ERDCanvas::AccessibleNode& node = canvas_->accessibleNodes().at(index_);
        switch (t) {
        case QAccessible::Name:
            return node.label;
        case QAccessible::Description:
        case QAccessible::UserText:
            return node.identifier;
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    // The frame is in widget coordinates but accessibility wants screen ones, so only the top-left
    // is mapped through the canvas and the size is kept.
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect frame = canvas_->accessibleNodes().at(index_).frame;
        return QRect(canvas_->mapToGlobal(frame.topLeft()), frame.size());
    }
    // Expand affordances present as buttons; cards and edges present as groupings.
    QAccessible::Role role() const override {
        if (!isValid())
            return QAccessible::NoRole;
        return canvas_->accessibleNodes().at(index_).role ==
                       ERDCanvas::AccessibleNode::Role::expandButton
                   ? QAccessible::Button
                   : QAccessible::Grouping;
    }
    QAccessible::State state() const override { return {}; }

private:
    QPointer<ERDCanvas> canvas_;
    int index_;
    int generation_;
};

QAccessibleInterface* canvasAccessibleFactory(const QString& className, QObject* object) {
    // Qt passes the class name of the object's meta-object, so the namespace is part of the match.
    if (className == QLatin1String("vorn::ERDCanvas") && object && object->isWidgetType())
        return new ERDCanvasAccessible(static_cast<ERDCanvas*>(object));
    return nullptr;
}

} // namespace

ERDCanvasAccessible::ERDCanvasAccessible(ERDCanvas* canvas)
    : QAccessibleWidget(canvas, QAccessible::Grouping) {}

// The registered elements belong to Qt's registry, not to this object, so they are deleted here by
// id.
ERDCanvasAccessible::~ERDCanvasAccessible() {
    dropElements();
}

void ERDCanvasAccessible::install() {
    // call_once makes the calls every canvas makes after the first do nothing.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(canvasAccessibleFactory); });
}

ERDCanvas* ERDCanvasAccessible::canvas() const {
    return static_cast<ERDCanvas*>(widget());
}

int ERDCanvasAccessible::childCount() const {
    return int(canvas()->accessibleNodes().size());
}

QAccessibleInterface* ERDCanvasAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    // A new generation means every element handed out before reads a stale list: all of them are
    // deleted and the ids are emptied, so the loop below makes fresh elements for the current
    // list.
    if (generation_ != canvas()->accessibleGeneration()) {
        dropElements();
        generation_ = canvas()->accessibleGeneration();
    }
    // Elements are made lazily up to the index asked for; asking for child 3 first registers
    // elements 0 to 3, each bound to its own position.
    while (ids_.size() <= index)
        ids_.append(QAccessible::registerAccessibleInterface(
            new ERDAccessibleElement(canvas(), int(ids_.size()))));
    return QAccessible::accessibleInterface(ids_.at(index));
}

int ERDCanvasAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Until child() has rebuilt the elements, the stored ids name stale ones, so no child is
    // reported found.
    if (generation_ != canvas()->accessibleGeneration())
        return -1;
    for (int i = 0; i < ids_.size(); ++i)
        if (QAccessible::accessibleInterface(ids_.at(i)) == child)
            return i;
    return -1;
}

// Like the elements, which carry their identifiers here, the group's description is the canvas's
// object name.
QString ERDCanvasAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Description || t == QAccessible::UserText)
        return canvas()->objectName();
    return QAccessibleWidget::text(t);
}

void ERDCanvasAccessible::dropElements() const {
    for (const QAccessible::Id id : std::as_const(ids_))
        QAccessible::deleteAccessibleInterface(id);
    ids_.clear();
}

} // namespace vorn
