/*
 * Builds the full libpq keyword/value list for a profile and checks its certificate files with
 * OpenSSL before any connection is tried. make fills in defaults for host, user, database and
 * application name, and maps the profile's SSL mode. It points every file parameter that libpq
 * would otherwise look up on its own at an impossible path. It also records where the socket
 * really dials, which may differ from the "host" parameter. clearLibpqEnvironment strips PG*
 * variables from the process, and value looks a keyword up in the list that make built.
 */
#include "postgres/ConnectionSettings.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace vorn {

namespace {

// A path that can never exist (a file cannot be a directory), given where libpq would otherwise
// fall back to a file in ~/.postgresql or to an environment variable.
const QByteArray nowhere = QByteArrayLiteral("/dev/null/vorn-none");

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr openFile(const QString& path) {
    // BIO_new_file gives null when the file cannot be opened; unique_ptr calls BIO_free only on a
    // non-null pointer.
    return BioPtr(BIO_new_file(QFile::encodeName(path).constData(), "r"), &BIO_free);
}

// Counts the certificates of a PEM file; 0 when it cannot be read or holds none.
int countCertificates(const QString& path) {
    BioPtr bio = openFile(path);
    if (!bio) {
        // A failed open leaves an entry on OpenSSL's thread error queue; it is cleared so later
        // TLS calls don't see it.
        ERR_clear_error();
        return 0;
    }
    int count = 0;
    // The loop stops at the first block that does not parse, so a file with two certificates
    // followed by garbage counts 2.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    // Reading stops at an end-of-file error; leave no error behind for libpq's TLS code.
    ERR_clear_error();
    return count;
}

// A passphrase callback that refuses, so an encrypted key fails to load instead of asking for a
// passphrase.
int noPassphrase(char*, int, int, void*) {
    return -1;
}

bool canReadPrivateKey(const QString& path) {
    BioPtr bio = openFile(path);
    if (!bio) {
        ERR_clear_error();
        return false;
    }
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
    // The queue is cleared before the result is tested, so neither a success nor a failure leaves
    // errors behind.
    ERR_clear_error();
    if (!key)
        return false;
    EVP_PKEY_free(key);
    return true;
}

QByteArray osUserName() {
    // With no passwd entry for the effective uid, the user name falls back to "postgres".
    if (const passwd* entry = getpwuid(geteuid()))
        return QByteArray(entry->pw_name);
    return QByteArrayLiteral("postgres");
}

QByteArray decimal(int value) {
    return QByteArray::number(value);
}

} // namespace

SessionResult<ConnectionSettings>
ConnectionSettings::make(const ConnectionConfig& config, const std::optional<QString>& password,
                         const std::optional<Endpoint>& overrideEndpoint) {
    const QString host = config.host.isEmpty() ? ConnectionConfig::defaultHost() : config.host;
    const QByteArray user = config.username.isEmpty() ? osUserName() : config.username.toUtf8();
    // An empty database name defaults to the user name, so user "alice" with no database connects
    // to "alice".
    const QByteArray database = config.database.isEmpty() ? user : config.database.toUtf8();
    const QString applicationName =
        config.applicationName.isEmpty() ? QStringLiteral("Vorn") : config.applicationName;

    // TLS use by mode. "allow" tries TLS first, like "prefer"; unverified modes never hand libpq
    // a root file, which would turn on verification.
    QByteArray sslMode;
    bool verifies = false;
    // Maps each mode to libpq's keyword; only the two verify modes set `verifies`, which decides
    // below whether a root file is handed over.
    switch (config.sslMode) {
    case SSLMode::disable:
        sslMode = "disable";
        break;
    case SSLMode::allow:
    case SSLMode::prefer:
        sslMode = "prefer";
        break;
    case SSLMode::require:
        sslMode = "require";
        break;
    case SSLMode::verifyCA:
        sslMode = "verify-ca";
        verifies = true;
        break;
    case SSLMode::verifyFull:
        sslMode = "verify-full";
        verifies = true;
        break;
    }

    // All three file parameters start at the impossible path and keep it in disable mode, so libpq
    // never reads a default file.
    QByteArray rootCertificate = nowhere;
    QByteArray clientCertificate = nowhere;
    QByteArray clientKey = nowhere;
    if (config.sslMode != SSLMode::disable) {
        if (!config.rootCertificatePath.isEmpty()) {
            // A root file named by the profile is checked even in modes that never pass it on, so
            // a bad path fails the same way in every TLS mode.
            if (countCertificates(config.rootCertificatePath) == 0)
                return DatabaseError(SessionError::invalidCertificate(
                    QStringLiteral("Cannot read root certificate: ") + config.rootCertificatePath));
            if (verifies)
                rootCertificate = QFile::encodeName(config.rootCertificatePath);
        } else if (verifies) {
            // Without a root file of its own the profile trusts the system's roots.
            rootCertificate = QByteArray(X509_get_default_cert_file());
        }
        if (!config.clientCertificatePath.isEmpty()) {
            // With no separate key path, the key is read from the certificate file, which must
            // then hold both.
            const QString keyPath = config.clientKeyPath.isEmpty() ? config.clientCertificatePath
                                                                   : config.clientKeyPath;
            // Either an unreadable certificate or an unreadable key gives the same
            // invalidCertificate error, which does not say which file failed.
            if (countCertificates(config.clientCertificatePath) == 0 || !canReadPrivateKey(keyPath))
                return DatabaseError(SessionError::invalidCertificate(
                    QStringLiteral("Cannot read client certificate/key")));
            clientCertificate = QFile::encodeName(config.clientCertificatePath);
            clientKey = QFile::encodeName(keyPath);
        }
    }

    ConnectionSettings settings;
    // Only the dial target and port follow the override; the "host" parameter below keeps the
    // profile's host.
    settings.dialHost_ = overrideEndpoint ? overrideEndpoint->host : host;
    settings.connectTimeoutSeconds_ = config.connectTimeoutSeconds;
    const int port = overrideEndpoint ? overrideEndpoint->port : config.port;

    auto& p = settings.parameters_;
    // connect_timeout is at least 2: a profile value of 0 or 1 gives "2", while 10 stays "10";
    // connectTimeoutSeconds_ keeps the profile's own value.
    p = {
        {"host", host.toUtf8()},
        {"port", decimal(port)},
        {"user", user},
        {"dbname", database},
        {"passfile", nowhere},
        {"application_name", applicationName.toUtf8()},
        {"client_encoding", "UTF8"},
        {"options", " "},
        {"connect_timeout", decimal(std::max(config.connectTimeoutSeconds, 2))},
        {"sslmode", sslMode},
        {"sslrootcert", rootCertificate},
        {"sslcert", clientCertificate},
        {"sslkey", clientKey},
        {"sslcrl", nowhere},
        {"sslcrldir", nowhere},
        {"sslsni", "1"},
        {"sslcompression", "0"},
        {"ssl_min_protocol_version", "TLSv1.2"},
        {"ssl_max_protocol_version", "TLSv1.3"},
        {"gssencmode", "disable"},
        {"krbsrvname", "postgres"},
        {"channel_binding", "prefer"},
        {"target_session_attrs", "any"},
        {"keepalives", "1"},
    };
    // An empty password is treated as none: no password parameter is added, and hasPassword stays
    // false.
    if (password && !password->isEmpty()) {
        p.append({"password", password->toUtf8()});
        settings.hasPassword_ = true;
    }
    return settings;
}

void ConnectionSettings::clearLibpqEnvironment() {
    // Names first, then removal: unsetenv reshuffles environ under the loop.
    QList<QByteArray> names;
    // environ is tested for null before the loop, so an empty environment removes nothing.
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        // Any variable starting with "PG" is removed, including ones libpq does not read.
        if (variable.startsWith("PG"))
            names.append(variable.left(variable.indexOf('=')));
    }
    for (const QByteArray& name : names)
        unsetenv(name.constData());
}

// Linear search returning the first match; an absent keyword gives an empty array, the same as a
// keyword whose value is empty.
QByteArray ConnectionSettings::value(const char* keyword) const {
    for (const Parameter& parameter : parameters_)
        if (parameter.first == keyword)
            return parameter.second;
    return {};
}

} // namespace vorn
