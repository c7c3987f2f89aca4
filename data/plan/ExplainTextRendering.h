#pragma once

#include "data/plan/ExplainPlan.h"

#include <QString>

namespace vorn {

// A parsed plan as plain text: one indented line per node, then the plan's footer lines. Used
// for copying a plan and for the assistant's plan prompt. Numbers never depend on the locale.
namespace ExplainTextRendering {

// Node lines (two blanks per level of depth) and the footer lines that have data, joined by line
// feeds, without a trailing one.
QString render(const ExplainPlan& plan);

// One node line without indentation: the label, then the cost, actual and exclusive parts that
// have their values, e.g.
// "Seq Scan on public.t  (cost=0.00..35.50 rows=2550 width=4)  (actual time=0.010..0.250
//  rows=2550 loops=1)  [0.250 ms exclusive, 25%]".
QString line(const PlanNode& node);

} // namespace ExplainTextRendering
} // namespace vorn
