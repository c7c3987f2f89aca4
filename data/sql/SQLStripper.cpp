#include "data/sql/SQLStripper.h"

#include "data/sql/SQLScanning.h"

#include <QStringView>

namespace vorn {

// Keeps the code the server would run: literals and block comments leave one blank, line
// comments and a dollar-quoted string that never closes leave nothing.
QString SQLStripper::strippingLiteralsAndComments(const QString& sql) {
    using SQLScanning::Token;
    const QStringView text(sql);
    QString out;
    out.reserve(text.size());
    SQLScanning::ServerScanner scanner(text);
    Token token;
    while (scanner.next(token)) {
        switch (token.kind) {
        case Token::Kind::lineComment:
            break;
        case Token::Kind::dollarQuote:
            if (token.terminated)
                out += u' ';
            break;
        case Token::Kind::blockComment:
        case Token::Kind::string:
            out += u' ';
            break;
        default:
            out += text.sliced(token.begin, token.end - token.begin);
            break;
        }
    }
    return out;
}

} // namespace vorn
