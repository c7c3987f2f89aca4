#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace vorn {

// Words for what a web service, or the way to it, answered instead of what was asked: shared by
// the clients of the AI providers and of the embeddings endpoint, so both say it alike.
struct ServiceFailureText {
    // Of a body, only its beginning is read for a summary: a title lies near the top, and a page
    // of megabytes costs no more than this.
    static constexpr qsizetype scannedLength = 64 * 1024;

    // For a body that is an HTML page (a proxy's or gateway's error page): its title, or for a
    // page without one the words it shows, entities decoded, blanks folded, cut at 200
    // characters; empty when the page says nothing. None for any other body, which is shown as
    // it came. Reads the first scannedLength characters, each a bounded number of times; a cut
    // never splits a character.
    static std::optional<QString> htmlPageTitle(QStringView body);
    // A host name that could not be resolved: "Host <name> not found".
    static QString hostNotFound(const QString& host);
    // Nothing listens where the URL points: "Connection refused by <host> port <port>", the port
    // the scheme's own when the URL names none.
    static QString connectionRefused(const QUrl& url);
};

} // namespace vorn
