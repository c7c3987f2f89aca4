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
