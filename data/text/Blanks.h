#pragma once

#include <QString>

namespace vorn {

// Blanks are the tab and the Unicode space separators (category Zs); line breaks are content.
inline bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

inline QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace vorn
