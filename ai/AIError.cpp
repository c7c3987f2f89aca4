#include "ai/AIError.h"

namespace vorn {

namespace {

// Keeps a long body readable on one line without splitting a surrogate pair.
QString shortened(const QString& body) {
    if (body.size() <= AIError::maxShownBodyChars)
        return body;
    qsizetype cut = AIError::maxShownBodyChars;
    if (body[cut - 1].isHighSurrogate())
        --cut;
    return body.left(cut) + QChar(0x2026);
}

} // namespace

QString AIError::userDescription() const {
    switch (kind) {
    case Kind::http: {
        QString line = QStringLiteral("HTTP ") + QString::number(status);
        if (!text.isEmpty())
            line += QStringLiteral(": ") + shortened(text);
        return line;
    }
    case Kind::stream:
    case Kind::transport:
    case Kind::cancelled:
        return text;
    }
    return text;
}

} // namespace vorn
