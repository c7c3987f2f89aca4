#include "ai/ServiceURL.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

// A secret before the host is found with or without a scheme, blanks around it included; a port
// or an @ in the path is none.
TEST(ServiceURL, FindsAUserNameOrPasswordBeforeTheHost) {
    const std::pair<QString, bool> cases[] = {
        {"http://localhost:11434", false},
        {"https://api.example.com/v1", false},
        {"https://user:secret@api.example.com/v1", true},
        {"user:secret@api.example.com", true},
        {"http://token@host", true},
        {"http://host/path@x", false},
        {" \thttps://user@host/v1 ", true},
    };
    for (const auto& [text, found] : cases)
        EXPECT_EQ(ServiceURL::hasCredentials(text), found) << qPrintable(text);
}

// A key's origin carries the scheme, so a key typed for https is not the key of plain http on
// the same host and port; shown, only plain http names its scheme. Earlier versions kept keys per
// host and port: such a key goes to the origin in use at start, whatever its scheme, and later to
// an https origin only.
TEST(ServiceURL, OriginsTellTheSchemesApart) {
    struct Case {
        QString url;
        QString origin;
        QString shown;
        QString former;
        bool takenOverLater;
    };
    const Case cases[] = {
        {"https://API.example.com/v1", "https://api.example.com:443", "api.example.com",
         "api.example.com:443", true},
        {"http://api.example.com/v1", "http://api.example.com:80", "http://api.example.com",
         "api.example.com:80", false},
        {"https://127.0.0.1:8443/v1", "https://127.0.0.1:8443", "127.0.0.1:8443", "127.0.0.1:8443",
         true},
        {"http://127.0.0.1:8443/v1", "http://127.0.0.1:8443", "http://127.0.0.1:8443",
         "127.0.0.1:8443", false},
        {"https://host:80", "https://host:80", "host:80", "host:80", true},
        {"http://host:443", "http://host:443", "http://host:443", "host:443", false},
        {"http://[::1]:11434", "http://[::1]:11434", "http://[::1]:11434", "::1:11434", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const QUrl url(c.url);
        EXPECT_EQ(ServiceURL::origin(url), c.origin);
        EXPECT_EQ(ServiceURL::shownOrigin(ServiceURL::origin(url)), c.shown);
        EXPECT_EQ(ServiceURL::formerOrigin(url, true), c.former);
        EXPECT_EQ(ServiceURL::formerOrigin(url, false),
                  c.takenOverLater ? std::optional(c.former) : std::nullopt);
    }
}
