#pragma once

#include <QString>

namespace vorn {

// The URL of a service the user types into the settings: a chat provider's base URL, an
// embeddings endpoint. A key never travels inside it; it has a field of its own.
struct ServiceURL {
    // Whether the text of a URL carries a user name or password ("user:secret@host"), typed with
    // or without a scheme. Such a URL is neither stored nor used.
    static bool hasCredentials(const QString& text);
    // What the settings say when they refuse such a URL.
    static QString credentialsRefusal();
};

} // namespace vorn
