#pragma once

#include <QString>

namespace vorn {

// Every identifier the system writes into SQL is double-quoted, so names with capitals, blanks,
// dots, reserved words or quotes reach the server exactly as the catalog stores them.
namespace SQLIdentifier {

// `users` -> `"users"`, `a"b` -> `"a""b"`; the empty name gives `""`.
QString quote(const QString& identifier);
// `public`, `order items` -> `"public"."order items"`.
QString qualified(const QString& schema, const QString& name);

} // namespace SQLIdentifier
} // namespace vorn
