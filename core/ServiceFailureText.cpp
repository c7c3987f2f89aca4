#include "core/ServiceFailureText.h"

#include <QRegularExpression>

namespace vorn {

namespace {

// The titles of error pages use few entities; numeric ones cover the rest.
QString decodeEntities(const QString& text) {
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|"
                                                          "[a-zA-Z]{2,6});"));
    QString decoded;
    qsizetype from = 0;
    auto match = entity.globalMatch(text);
    while (match.hasNext()) {
        const QRegularExpressionMatch found = match.next();
        decoded += QStringView(text).mid(from, found.capturedStart() - from);
        from = found.capturedEnd();
        const QString name = found.captured(1);
        char32_t code = 0;
        if (name.startsWith(u"#x") || name.startsWith(u"#X"))
            code = name.mid(2).toUInt(nullptr, 16);
        else if (name.startsWith(u'#'))
            code = name.mid(1).toUInt();
        else if (name == u"amp")
            code = u'&';
        else if (name == u"lt")
            code = u'<';
        else if (name == u"gt")
            code = u'>';
        else if (name == u"quot")
            code = u'"';
        else if (name == u"apos")
            code = u'\'';
        else if (name == u"nbsp")
            code = u' ';
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            decoded += found.captured(0); // unknown: as it stands
        else
            decoded += QString::fromUcs4(&code, 1);
    }
    decoded += QStringView(text).mid(from);
    return decoded;
}

} // namespace

std::optional<QString> ServiceFailureText::htmlPageTitle(const QString& body) {
    // A page begins with markup; JSON or plain text that mentions a tag is no page.
    const QString start = body.left(1024).trimmed().toLower();
    if (!start.startsWith(u'<') ||
        !(start.contains(QStringLiteral("<html")) ||
          start.contains(QStringLiteral("<!doctype html")) ||
          start.contains(QStringLiteral("<head")) || start.contains(QStringLiteral("<title"))))
        return std::nullopt;
    static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title\\s*>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    // A title is a line; one that goes on is cut where a reader stops.
    constexpr qsizetype longest = 200;
    const auto shown = [](const QString& markup) {
        QString text = decodeEntities(markup).simplified();
        if (text.size() > longest)
            text = text.left(longest - 1) + u'…';
        return text;
    };
    if (const QRegularExpressionMatch found = title.match(body); found.hasMatch())
        return shown(found.captured(1));
    // No title: the words the page shows, without its scripts, styles and tags.
    static const QRegularExpression hidden(
        QStringLiteral("<(script|style)\\b.*?</\\1\\s*>|<!--.*?-->"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString visible = body;
    visible.remove(hidden);
    visible.replace(tag, QStringLiteral(" "));
    return shown(visible);
}

QString ServiceFailureText::hostNotFound(const QString& host) {
    return QStringLiteral("Host ") + host + QStringLiteral(" not found");
}

} // namespace vorn
