#include "core/DiagnosticLogExport.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

QString redactLine(const QString& line) {
    return DiagnosticLogExport::redact({line});
}

} // namespace

TEST(DiagnosticLogExport, DropsLinesOfTheSecretHandlingAreas) {
    const QStringList lines{
        "2026-01-01T00:00:00Z [postgres] connect failed sqlState=28P01",
        "2026-01-01T00:00:01Z [ssh] tunnel up",
        "2026-01-01T00:00:02Z [ui] saw [keychain] in a message",
        "2026-01-01T00:00:03Z [SSH] stays: the test is case-sensitive",
        "2026-01-01T00:00:04Z [keychain] stored item",
        "2026-01-01T00:00:05Z [app] last",
    };
    EXPECT_EQ(DiagnosticLogExport::redact(lines),
              "2026-01-01T00:00:00Z [postgres] connect failed sqlState=28P01\n"
              "2026-01-01T00:00:03Z [SSH] stays: the test is case-sensitive\n"
              "2026-01-01T00:00:05Z [app] last");
    EXPECT_EQ(DiagnosticLogExport::redact({}), "");
    EXPECT_EQ(DiagnosticLogExport::redact({"[ssh] a", "[keychain] b"}), "");
    EXPECT_EQ(DiagnosticLogExport::sensitiveCategories(), (QSet<QString>{"keychain", "ssh"}));
}

TEST(DiagnosticLogExport, MasksSecrets) {
    const struct {
        QString line;
        QString expected;
    } cases[] = {
        // URLs with credentials: from the scheme to the next blank.
        {"connect to postgres://alice:s3cr:et@db.example:5432/app?x=1 now",
         "connect to <redacted> now"},
        {"url=https://user@host/path", "url=https://user@host/path"},
        // Assignments of secret-named keys, any case, blanks around the sign.
        {"password=hunter2 next", "<redacted> next"},
        {"PASSWD : hunter2", "<redacted>"},
        {"pwd:x", "<redacted>"},
        {"Secret= abc", "<redacted>"},
        {"token=abc", "<redacted>"},
        {"apikey=1 api_key=2 API-KEY=3", "<redacted> <redacted> <redacted>"},
        {"passphrase: open sesame", "<redacted> sesame"},
        {"bearer: xyz", "<redacted>"},
        {"passwords=abc", "passwords=abc"},
        {"mypassword=abc", "mypassword=abc"},
        // The authorization scheme word is masked together with its credentials.
        {"Authorization: Bearer eyJhbGciOi.eyJzdWIi.SflKxw-c done", "<redacted> done"},
        {"authorization=basic dXNlcjpwYXNz", "<redacted>"},
        {"header Authorization: Bearer", "header <redacted>"},
        // Long runs of letters and digits, as whole words only.
        {"key 1234567890123456789 stays", "key 1234567890123456789 stays"},
        {"key 12345678901234567890 goes", "key <redacted> goes"},
        {"x_abcdefghijklmnopqrstuvwxy stays", "x_abcdefghijklmnopqrstuvwxy stays"},
        {"ok", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactLine(c.line), c.expected) << c.line.toStdString();
}
