#pragma once

#include <QSet>
#include <QString>
#include <QStringView>

namespace vorn {

// When a name inserted into SQL text needs double quotes: the rule completion and the schema
// snapshot share.
namespace SQLNameQuoting {

// The reserved words that never stand unquoted as a name.
const QSet<QString>& reservedWords();
// True for a name the server would not read back unchanged without quotes: empty, upper case,
// a reserved word, or a character an unquoted identifier cannot hold.
bool needsQuoting(QStringView name);
// The name, double-quoted when it needs it.
QString quoteIfNeeded(const QString& name);

} // namespace SQLNameQuoting

} // namespace vorn
