#include "core/DiagnosticLogExport.h"

#include <QRegularExpression>

namespace vorn::DiagnosticLogExport {

namespace {

const QString mark = QStringLiteral("<redacted>");

// In order of application; each later pattern sees the marks of the earlier ones.
const QStringList& patterns() {
    static const QStringList list{
        // scheme://user:password@rest-of-URL
        QStringLiteral(R"([a-zA-Z][a-zA-Z0-9+.\-]*://[^\s:/@]+:[^\s/@]+@\S+)"),
        // A secret-named key, its sign and its value. An HTTP authorization scheme word before
        // the value ("Authorization: Bearer <token>") is taken with it, or the token would stay.
        QStringLiteral(R"((?i)\b(password|passwd|pwd|secret|token|api[_-]?key|passphrase|)"
                       R"(authorization|bearer)\b\s*[=:]\s*)"
                       R"((?:(?:bearer|basic|digest|negotiate|token)\s+(?=\S))?\S+)"),
        // Keys, tokens and hashes: whole words of 20 or more ASCII letters and digits.
        QStringLiteral(R"(\b[A-Za-z0-9]{20,}\b)"),
    };
    return list;
}

bool isSensitive(const QString& line) {
    for (const QString& category : sensitiveCategories())
        if (line.contains(QLatin1Char('[') + category + QLatin1Char(']')))
            return true;
    return false;
}

} // namespace

const QSet<QString>& sensitiveCategories() {
    static const QSet<QString> categories{QStringLiteral("keychain"), QStringLiteral("ssh")};
    return categories;
}

QString redact(const QStringList& lines) {
    QList<QRegularExpression> expressions;
    for (const QString& pattern : patterns()) {
        QRegularExpression expression(pattern);
        if (expression.isValid()) // an invalid pattern is skipped, the others still apply
            expressions.append(expression);
    }

    QStringList kept;
    for (const QString& line : lines) {
        if (isSensitive(line))
            continue;
        QString masked = line;
        for (const QRegularExpression& expression : expressions)
            masked.replace(expression, mark);
        kept.append(masked);
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace vorn::DiagnosticLogExport
