#pragma once

#include "core/ConnectionConfig.h"

#include <QString>
#include <QStringList>

class QProcess;

namespace vorn::test {

// Coordinates of the PostgreSQL servers scripts/test starts (scripts/servers/postgres.sh). Guard
// a test with VORN_REQUIRE_ENV("VORN_TEST_PG_PORT") before using them.
//
// VORN_TEST_PG_HOST, VORN_TEST_PG_PORT      TLS server (certificate for localhost and 127.0.0.1)
// VORN_TEST_PG_DATABASE, VORN_TEST_PG_USER, VORN_TEST_PG_PASSWORD   scram login, superuser
// VORN_TEST_PG_CA, VORN_TEST_PG_OTHER_CA    the CA that signed the server, and an unrelated one
// VORN_TEST_PG_CERT_USER, VORN_TEST_PG_CLIENT_CERT, VORN_TEST_PG_CLIENT_KEY,
// VORN_TEST_PG_CLIENT_COMBINED              client-certificate login (hostssl cert)
// VORN_TEST_PG_UNLISTED_HOST                another loopback address of the TLS server, not in
//                                           its certificate
// VORN_TEST_PG_NOSSL_PORT                   a server with ssl=off, same role and password
// VORN_TEST_PG_LOG                          the TLS server's log (log_statement=all,
//                                           log_connections=on, prefix "%m [%p] app=%a ")
// VORN_TEST_PG_SOCKET_DIR                   the TLS server's Unix socket directory (same login)
// VORN_TEST_PG_MAJOR                        the servers' major version, e.g. "15"
QString pgEnv(const char* name);

// A profile for the TLS server's password login (sslMode prefer, no certificate files).
ConnectionConfig postgresTestConfig();
// The same login on the server without TLS (sslMode disable).
ConnectionConfig postgresNoTLSConfig();
QString postgresTestPassword();
// The servers' version as the program shows it, up to the major number: "PostgreSQL 15.".
QString postgresTestVersionPrefix();
// The servers' major version (VORN_TEST_PG_MAJOR); 0 when unknown.
int postgresTestMajorVersion();

// Starts psql on the TLS server's password login, quiet, without ~/.psqlrc and stopping at the
// first error, with `arguments` after the connection's (a -c command or a -f script).
void startPsql(QProcess& psql, const QStringList& arguments);

// A name no other test (or earlier run) uses, for tables and application names.
QString uniqueName(const QString& prefix);

} // namespace vorn::test
