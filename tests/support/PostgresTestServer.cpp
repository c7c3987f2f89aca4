/*
 * Builds the test server profiles and helpers from VORN_TEST_PG_* environment variables, which are
 * read again on every call.
 */
#include "support/PostgresTestServer.h"

#include "support/PsqlCommand.h"

#include <QProcess>
#include <QUuid>

namespace vorn::test {

QString pgEnv(const char* name) {
    // An unset variable yields an empty string, so the ports and the major version parse as 0
    // through toInt.
    return qEnvironmentVariable(name);
}

ConnectionConfig postgresTestConfig() {
    ConnectionConfig config;
    config.name = QStringLiteral("test server");
    config.host = pgEnv("VORN_TEST_PG_HOST");
    config.port = pgEnv("VORN_TEST_PG_PORT").toInt();
    config.database = pgEnv("VORN_TEST_PG_DATABASE");
    config.username = pgEnv("VORN_TEST_PG_USER");
    config.sslMode = SSLMode::prefer;
    config.connectTimeoutSeconds = 10;
    return config;
}

ConnectionConfig postgresNoTLSConfig() {
    ConnectionConfig config = postgresTestConfig();
    config.port = pgEnv("VORN_TEST_PG_NOSSL_PORT").toInt();
    config.sslMode = SSLMode::disable;
    return config;
}

QString postgresTestPassword() {
    return pgEnv("VORN_TEST_PG_PASSWORD");
}

void startPsql(QProcess& psql, const QStringList& arguments) {
    startPsqlOn(psql, postgresTestConfig(), postgresTestPassword(), arguments);
}

QString postgresTestVersionPrefix() {
    // With VORN_TEST_PG_MAJOR set to 15 this gives "PostgreSQL 15.", and the trailing dot means it
    // does not match "PostgreSQL 150.".
    return QStringLiteral("PostgreSQL ") + pgEnv("VORN_TEST_PG_MAJOR") + QLatin1Char('.');
}

int postgresTestMajorVersion() {
    return pgEnv("VORN_TEST_PG_MAJOR").toInt();
}

QString uniqueName(const QString& prefix) {
    // Id128 gives 32 hex digits with no braces or dashes and the first 12 are kept, so the prefix
    // "t" becomes "t_" followed by 12 hex digits.
    return prefix + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

} // namespace vorn::test
