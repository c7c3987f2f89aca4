/*
 * Tests PostgresURL::parse, which reads a postgres or postgresql URL into host, port, database,
 * username, password and sslmode. It also tests applied, which copies onto a ConnectionConfig only
 * the parts the URL carries. PrintTo lets gtest print a URL readably when a table case fails.
 */
#include "core/PostgresURL.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace vorn {
// Readable table failures.
void PrintTo(const PostgresURL& url, std::ostream* os) {
    *os << "host=" << url.host.toStdString() << " port=" << (url.port ? *url.port : -1)
        << " db=" << url.database.value_or("<none>").toStdString()
        << " user=" << url.username.value_or("<none>").toStdString()
        << " password=" << url.password.value_or("<none>").toStdString()
        << " sslmode=" << (url.sslMode ? rawValue(*url.sslMode).toStdString() : "<none>");
}
} // namespace vorn

namespace {

// One table row: the pasted text and the expected parse, with nullopt when the text must be
// refused.
struct URLCase {
    const char* text;
    std::optional<PostgresURL> expected;
};

// Builds an expected URL; an argument left unset means the URL did not carry that part.
PostgresURL url(QString host, std::optional<int> port = {}, std::optional<QString> database = {},
                std::optional<QString> user = {}, std::optional<QString> password = {},
                std::optional<SSLMode> mode = {}) {
    return {std::move(host), port, std::move(database), std::move(user), std::move(password), mode};
}

} // namespace

TEST(PostgresURL, ParsesTheCasesUsersPaste) {
    // Surrounding whitespace is trimmed and the scheme is case-insensitive. User info splits at
    // its first colon, so passwords may hold colons, and user, password and database are
    // percent-decoded. Everything after the first slash is the database. For sslmode the last
    // valid value wins, while a bad value, a bad case, a bare key or a later invalid value leaves
    // it unset.
    const URLCase cases[] = {
        {"postgres://db.example", url("db.example")},
        {"  postgresql://db.example:5433/app\n", url("db.example", 5433, "app")},
        {"POSTGRESQL://db.example/app", url("db.example", {}, "app")},
        {"PostGres://u@h", url("h", {}, {}, "u")},
        {"postgres://alice:s3cret@h:6543/sales", url("h", 6543, "sales", "alice", "s3cret")},
        {"postgres://al%40ce:p%3Aw%25d@h/db%25x", url("h", {}, "db%x", "al@ce", "p:w%d")},
        {"postgres://u:a:b@h", url("h", {}, {}, "u", "a:b")},
        {"postgres://h/sales%20eu", url("h", {}, "sales eu")},
        {"postgres://h/a/b", url("h", {}, "a/b")},
        {"postgres://h/", url("h")},
        {"postgres://[::1]:5432/db", url("::1", 5432, "db")},
        // The host stays as written, only percent-decoded.
        {"postgres://u@DB.Example.COM:5432/db", url("DB.Example.COM", 5432, "db", "u")},
        {"postgres://h/db?sslmode=verify-full", url("h", {}, "db", {}, {}, SSLMode::verifyFull)},
        {"postgres://h?application_name=x&sslmode=require",
         url("h", {}, {}, {}, {}, SSLMode::require)},
        {"postgres://h?sslmode=disable&sslmode=verify-ca",
         url("h", {}, {}, {}, {}, SSLMode::verifyCA)},
        {"postgres://h?sslmode=VERIFY-FULL", url("h")},
        {"postgres://h?SSLMODE=require", url("h")},
        {"postgres://h?sslmode=require&sslmode=strict", url("h")},
        {"postgres://h?sslmode", url("h")},
        // Refused: other schemes, no host, malformed text.
        {"mysql://h/db", std::nullopt},
        {"postgres:/h/db", std::nullopt},
        {"host=h dbname=db", std::nullopt},
        {"", std::nullopt},
        {"postgres:///mydb", std::nullopt},
        {"postgres://", std::nullopt},
        {"postgres://h/%zz", std::nullopt},
        {"postgres://h:99999/db", std::nullopt},
        {"postgres://h:port/db", std::nullopt},
        {"postgres://us er@h/db", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PostgresURL::parse(c.text), c.expected) << c.text;
}

TEST(PostgresURL, AppliedReplacesOnlyWhatTheURLCarries) {
    ConnectionConfig profile;
    profile.name = "Prod";
    profile.port = 6000;
    profile.database = "keep";
    profile.username = "keep";
    profile.sslMode = SSLMode::verifyCA;
    profile.rootCertificatePath = "/ca.pem";
    profile.ssh = {true, "bastion", 22, "bob", SSHAuthMethod::privateKey, "~/.ssh/id"};
    profile.colorTag = 2;

    // Only the host comes from this URL; name, port, database, certificate path, SSH settings and
    // colour tag stay as in the profile.
    ConnectionConfig hostOnly = profile;
    hostOnly.host = "new.example";
    EXPECT_EQ(PostgresURL::parse("postgres://new.example")->applied(profile), hostOnly);

    const auto full = PostgresURL::parse("postgres://eve:pw@other:5433/app?sslmode=require");
    ConnectionConfig expected = profile;
    expected.host = "other";
    expected.port = 5433;
    expected.database = "app";
    expected.username = "eve";
    expected.sslMode = SSLMode::require;
    // expected sets no password, so applied puts the URL's password nowhere in the config, while
    // the parsed URL still holds it.
    const ConnectionConfig applied = full->applied(profile);
    EXPECT_EQ(applied, expected);
    // The id is checked on its own as well, so the result stays the same profile.
    EXPECT_EQ(applied.id, profile.id);
    EXPECT_EQ(full->password, "pw");
}
