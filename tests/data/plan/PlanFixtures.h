#pragma once

#include "data/plan/ExplainPlan.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace vorn::test {

// EXPLAIN (ANALYZE, BUFFERS, VERBOSE, SETTINGS, WAL, FORMAT JSON) output captured from a
// PostgreSQL 15 server, one file per plan shape under tests/data/data/explain.
inline QByteArray planFixture(const char* name) {
    QFile file(QStringLiteral(VORN_TEST_DATA_DIR "/explain/") + QString::fromLatin1(name) +
               QStringLiteral(".json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The single plan of a JSON text; an empty plan when it does not parse.
inline ExplainPlan onlyPlan(const QByteArray& json) {
    auto plans = ExplainPlan::parse(json);
    EXPECT_TRUE(plans.ok()) << json.toStdString();
    if (!plans.ok() || plans->size() != 1) {
        ADD_FAILURE() << "expected one plan";
        return {};
    }
    return std::move(plans).value().front();
}

// A one-plan EXPLAIN text around a "Plan" object and the plan-level members given.
inline QByteArray planJSON(const QByteArray& planObject, const QByteArray& planMembers = {}) {
    QByteArray json = "[{\"Plan\": " + planObject;
    if (!planMembers.isEmpty())
        json += ", " + planMembers;
    return json + "}]";
}

// Every node of a plan in pre-order.
inline void collect(const PlanNode& node, std::vector<const PlanNode*>& out) {
    out.push_back(&node);
    for (const PlanNode& child : node.children)
        collect(child, out);
}
inline std::vector<const PlanNode*> preOrder(const PlanNode& root) {
    std::vector<const PlanNode*> out;
    collect(root, out);
    return out;
}

} // namespace vorn::test
