#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace vorn {

// Prepares this run's log lines for a file the user saves: drops the lines of the areas that
// handle secrets and masks secret-shaped text in the rest. Pure: no I/O, no state.
namespace DiagnosticLogExport {

// "keychain" and "ssh": any line holding one of them in square brackets is dropped whole.
const QSet<QString>& sensitiveCategories();

// The kept lines, masked, joined with "\n" (no trailing line feed). Masks, in order: URLs with a
// user name and password; password/token/key/authorization/bearer assignments, together with
// an HTTP authorization scheme before the value; whole words of 20+ ASCII letters and digits.
QString redact(const QStringList& lines);

} // namespace DiagnosticLogExport
} // namespace vorn
