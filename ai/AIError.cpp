#include "ai/AIError.h"

namespace vorn {

QString AIError::userDescription() const {
    switch (kind) {
    case Kind::http: {
        QString line = QStringLiteral("HTTP ") + QString::number(status);
        if (!text.isEmpty())
            line += QStringLiteral(": ") + text;
        if (bodyCut)
            line += QStringLiteral("… (cut after %1 KB)").arg(maxBodyBytes / 1024);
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
