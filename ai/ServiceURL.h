#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vorn {

// The URL of a service the user types into the settings: a chat provider's base URL, an
// embeddings endpoint. A key never travels inside it; it has a field of its own.
struct ServiceURL {
    // Whether the text of a URL carries a user name or password ("user:secret@host"), typed with
    // or without a scheme. Such a URL is neither stored nor used.
    static bool hasCredentials(const QString& text);
    // What the settings say when they refuse such a URL.
    static QString credentialsRefusal();
    // Whom a key typed for this URL belongs to: its scheme, "://", its lower-case host, ":", and
    // its port (the scheme's own when none is written). A key is sent to no other origin: not to
    // another host or port, and a key typed for https never over plain http.
    static QString origin(const QUrl& url);
    // Where earlier versions kept the key of this URL's origin: under its host and port alone,
    // whichever scheme it was typed for. The origin of the URL saved at start takes that key
    // over, even over plain http (earlier versions sent it there); any other only over https, as
    // the scheme the key was typed for is not known and a key typed for https never goes over
    // plain http. None: this origin takes nothing over.
    static std::optional<QString> formerOrigin(const QUrl& url, bool savedAtStart);
    // An origin as users write it: the port only where it is not the scheme's own, and the
    // scheme only where it is plain http ("api.example.com", "http://127.0.0.1:8080").
    static QString shownOrigin(QString origin);
};

} // namespace vorn
