#pragma once

#include <QString>
#include <QtGlobal>

namespace vorn::PlanNumberFormat {

// `value` with `decimals` digits after a "." as printf's "%.Nf" writes it, whatever the locale.
QString fixed(double value, int decimals);

// Plain decimal digits, no grouping.
QString integer(qint64 value);

// The same, appended to `out`.
void appendFixed(QString& out, double value, int decimals);
void appendInteger(QString& out, qint64 value);

// a + b without overflow: the sum stops at the ends of the 64-bit range.
qint64 saturatingAdd(qint64 a, qint64 b);

} // namespace vorn::PlanNumberFormat
