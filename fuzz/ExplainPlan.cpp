// libFuzzer target over the EXPLAIN (FORMAT JSON) reader: whatever text comes back as a plan,
// reading it ends in plans or a parse error, never a crash. A plan that reads has its nodes
// numbered in pre-order and its shares between 0 and 1; the JSON value reader on its own must
// agree with the plan reader on whether the text is JSON at all.

#include "data/plan/ExplainPlan.h"
#include "data/plan/PlanJSON.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorn;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

int checkNode(const PlanNode& node, int expectedID) {
    check(node.id == expectedID);
    if (node.share)
        check(*node.share >= 0 && *node.share <= 1);
    if (node.exclusiveTime)
        check(*node.exclusiveTime >= 0);
    int next = expectedID + 1;
    for (const PlanNode& child : node.children)
        next = checkNode(child, next);
    (void)node.displayLabel();
    (void)node.estimation();
    (void)node.actualRowsTotal();
    return next;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto plans = ExplainPlan::parse(text);
    if (plans) {
        for (const ExplainPlan& plan : *plans)
            checkNode(plan.root, 0);
    }

    PlanJSON::Reader reader(text);
    PlanJSON::Value value;
    const bool isJSON = reader.value(value) && reader.atEnd();
    // A text the plan reader accepts is JSON.
    if (plans)
        check(isJSON);
    if (isJSON && value.kind == PlanJSON::Value::Kind::object)
        (void)value.member("Plan");
    return 0;
}
