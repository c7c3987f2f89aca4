#pragma once

#include <QString>
#include <QStringView>

namespace vorn {

// The text as a JSON string literal, quotes included: the quote, the backslash and every control
// character escaped (in JSON's short form where it has one), everything else as it stands, so
// surrogate pairs stay whole.
QString jsonString(QStringView text);

} // namespace vorn
