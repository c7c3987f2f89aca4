/*
 * Checks that verify-full TLS through an SSH tunnel checks the server certificate against the
 * profile's host, not against the loopback endpoint the tunnel hands out. Each test starts a
 * tunnel toward the profile's host and port and awaits its endpoint. It then points a
 * PostgresSession at that endpoint while passing the unchanged profile, so the session must use
 * the profile's host for the name check. Tunnel start, session connect and teardown run in that
 * order, each awaited on the event loop.
 */
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"
#include "support/AwaitTask.h"
#include "support/PostgresTestServer.h"
#include "support/SSHTestServer.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// A verify-full profile for the TLS test server, reached through the test sshd.
ConnectionConfig tunnelledProfile(const QString& host) {
    // The host is replaced after the base profile is built, so the tunnel's target and the name
    // the certificate is checked against are the same value.
    ConnectionConfig config = postgresTestConfig();
    config.host = host;
    config.sslMode = SSLMode::verifyFull;
    config.rootCertificatePath = pgEnv("VORN_TEST_PG_CA");
    config.ssh = sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519");
    return config;
}

} // namespace

TEST(TunnelSession, VerifyFullChecksTheProfileHostThroughTheTunnel) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const ConnectionConfig config = tunnelledProfile(QStringLiteral("localhost"));
    SSHTunnel tunnel(config.ssh, std::nullopt, config.host, config.port,
                     env("VORN_TEST_SSH_KNOWN_HOSTS"));
    const auto endpoint = await(tunnel.start());
    ASSERT_TRUE(endpoint) << endpoint.error().userDescription().toStdString();

    PostgresSession session(config, postgresTestPassword(),
                            Endpoint{endpoint->host, endpoint->port});
    const auto connected = await(session.connect());
    ASSERT_TRUE(connected) << connected.error().userDescription().toStdString();
    // pg_stat_ssl for the session's own backend shows whether this connection really runs TLS,
    // rather than relying on connect having succeeded.
    const auto result = await(session.execute(
        QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")));
    ASSERT_TRUE(result) << result.error().userDescription().toStdString();
    ASSERT_EQ(result->rows.size(), 1);
    EXPECT_EQ(result->rows[0].values.value(0).toBool(), true);
    await(session.disconnect());
    await(tunnel.stop());
}

TEST(TunnelSession, CertificateNotForTheProfileHostFailsThroughTheTunnel) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_UNLISTED_HOST");
    // The tunnel's own address, 127.0.0.1, is in the certificate; the profile's host is not,
    // and it is the profile's host that must be checked.
    const ConnectionConfig config = tunnelledProfile(pgEnv("VORN_TEST_PG_UNLISTED_HOST"));
    SSHTunnel tunnel(config.ssh, std::nullopt, config.host, config.port,
                     env("VORN_TEST_SSH_KNOWN_HOSTS"));
    const auto endpoint = await(tunnel.start());
    ASSERT_TRUE(endpoint) << endpoint.error().userDescription().toStdString();

    PostgresSession session(config, postgresTestPassword(),
                            Endpoint{endpoint->host, endpoint->port});
    const auto connected = await(session.connect());
    // The tunnel itself started, so this failure comes from the TLS step, and the message below
    // must quote the profile's host.
    ASSERT_FALSE(connected);
    const QString text = connected.error().userDescription();
    EXPECT_TRUE(text.startsWith("TLS negotiation failed.")) << text.toStdString();
    EXPECT_TRUE(text.contains('"' + config.host + '"')) << text.toStdString();
    await(tunnel.stop());
}
