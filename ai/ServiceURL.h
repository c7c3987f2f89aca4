#pragma once

#include <QString>
#include <QUrl>

namespace vorn {

// The URL of a service the user types into the settings: a chat provider's base URL, an
// embeddings endpoint. A key never travels inside it; it has a field of its own.
struct ServiceURL {
    // Whether the text of a URL carries a user name or password ("user:secret@host"), typed with
    // or without a scheme. Such a URL is neither stored nor used.
    static bool hasCredentials(const QString& text);
    // What the settings say when they refuse such a URL.
    static QString credentialsRefusal();
    // Whom a key typed for this URL belongs to: its lower-case host, ":", and its port (the
    // scheme's own when none is written). A key is sent to no other origin.
    static QString origin(const QUrl& url);
    // An origin as users write it: the port only where it is not a default one.
    static QString shownOrigin(QString origin);
};

} // namespace vorn
