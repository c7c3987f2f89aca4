#pragma once

#include "data/plan/ExplainPlan.h"

#include <QList>
#include <QScrollArea>
#include <QString>

namespace vorn {

// The plan viewer's right-hand pane: every property of one plan node as label and value pairs,
// in the groups General, IO & Buffers, Workers and Misc (a group without fields is left out).
class PlanNodeDetail : public QScrollArea {
    Q_OBJECT
public:
    struct Field {
        QString label;
        QString value;
        bool operator==(const Field&) const = default;
    };
    struct Group {
        QString title;
        QList<Field> fields;
        bool operator==(const Group&) const = default;
    };
    static QList<Group> groups(const PlanNode& node);

    explicit PlanNodeDetail(QWidget* parent = nullptr);
    void setNode(const PlanNode& node);
};

} // namespace vorn
