/*
 * Builds a quoted JSON string literal in one pass, escaping the quote, the backslash and control
 * characters and copying every other UTF-16 unit unchanged.
 */
#include "core/JSONString.h"

namespace vorn {

QString jsonString(QStringView text) {
    static constexpr char hex[] = "0123456789abcdef";
    QString out;
    // Room for the text plus its two quotes; each escape grows the string past this.
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += u"\\\"";
            break;
        case u'\\':
            out += u"\\\\";
            break;
        case u'\b':
            out += u"\\b";
            break;
        case u'\f':
            out += u"\\f";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default:
            if (c.unicode() < 0x20) {
                out += u"\\u00";
                out += QLatin1Char(hex[c.unicode() >> 4]);
                out += QLatin1Char(hex[c.unicode() & 0xF]);
            } else {
                out += c;
            }
        }
    }
    out += u'"';
    return out;
}

} // namespace vorn
