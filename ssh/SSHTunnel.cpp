#include "ssh/SSHTunnel.h"

#include "core/LogCategory.h"
#include "ssh/KnownHosts.h"
#include "ssh/SSHPrivateKey.h"
#include "ssh/TCPDialer.h"
#include "ssh/TunnelRelay.h"

#include <QCoro/QCoroFuture>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {
namespace {

constexpr long connectTimeoutSeconds = 30;

// The session, and with it the socket it runs over once ssh_connect has taken that socket.
// The library closes a socket given with SSH_OPTIONS_FD itself when the handshake fails, is
// interrupted or the connection is lost, but ssh_disconnect leaves it open as one it was lent.
// Forgetting the option first (setting it to nothing answers an error and clears it) makes
// ssh_disconnect close it too, so the library alone closes it, once, on every road.
struct SessionDeleter {
    void operator()(ssh_session session) const {
        ssh_options_set(session, SSH_OPTIONS_FD, nullptr);
        if (ssh_is_connected(session))
            ssh_disconnect(session);
        ssh_free(session);
    }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;

// Whether ssh_connect took the socket given with SSH_OPTIONS_FD. It takes it once its option
// checks pass, and from then on holds it (ssh_get_fd) until it closes it for a failed handshake,
// which leaves the session closed. A failure before that leaves the socket with the caller.
bool libraryTookSocket(ssh_session session) {
    return ssh_get_fd(session) != SSH_INVALID_SOCKET ||
           (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

QString libraryError(ssh_session session) {
    return QString::fromUtf8(ssh_get_error(session)).trimmed();
}

// The methods a server that refused a login would still take, in the order ssh lists them.
QString acceptedMethods(ssh_session session) {
    const int methods = ssh_userauth_list(session, nullptr);
    QStringList names;
    for (const auto& [bit, name] : {std::pair{SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
                                    {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
                                    {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
                                    {SSH_AUTH_METHOD_PASSWORD, "password"},
                                    {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"}})
        if (methods & bit)
            names.append(QString::fromLatin1(name));
    return names.join(QStringLiteral(", "));
}

// The user the library logs in as: the profile's, or this computer's when the profile has none.
QString loginUser(ssh_session session) {
    char* user = nullptr;
    if (ssh_options_get(session, SSH_OPTIONS_USER, &user) != SSH_OK || user == nullptr)
        return {};
    const QString name = QString::fromUtf8(user);
    ssh_string_free_char(user);
    return name;
}

// Host-key algorithms to offer: the types the trusted keys have, so a server with several
// host keys shows one that can be checked. With nothing trusted, the library's defaults, so
// that the refusal can still name the server's key.
QByteArray hostKeyAlgorithms(const QList<SSHPublicKey>& trusted) {
    static const QStringList preference{"ssh-ed25519", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384",
                                        "ecdsa-sha2-nistp256"};
    QStringList offered;
    for (const QString& type : preference)
        if (std::any_of(trusted.begin(), trusted.end(),
                        [&](const SSHPublicKey& key) { return key.typeName() == type; }))
            offered.append(type);
    return offered.join(u',').toLatin1();
}

std::optional<SSHPublicKey> serverKey(ssh_session session) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK || raw == nullptr)
        return std::nullopt;
    char* base64 = nullptr;
    const int rc = ssh_pki_export_pubkey_base64(raw, &base64);
    ssh_key_free(raw);
    if (rc != SSH_OK || base64 == nullptr)
        return std::nullopt;
    const auto key = SSHPublicKey::fromBlob(QByteArray::fromBase64(base64));
    ssh_string_free_char(base64);
    return key;
}

// A listening socket on 127.0.0.1 at a port the system picks; -1 on failure.
int openListener(quint16& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ntohs(address.sin_port) == 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

struct SSHTunnel::State {
    SSHConfig ssh;
    std::optional<QString> secret;
    QString targetHost;
    int targetPort = 0;
    std::optional<QString> knownHostsFile;

    // Touched only by the worker thread.
    SessionPtr client;
    std::unique_ptr<TunnelRelay> relay;
    std::optional<TunnelEndpoint> endpoint;

    // Ends a start under way early, for a tunnel being released.
    TCPDialer dialer;

    std::atomic<int> localPort{0};
    // Set by the relay when the SSH connection ends under a started tunnel.
    std::atomic<bool> connectionLost{false};

    Result<TunnelEndpoint, SSHError> start();
    void stop();
    Result<SessionPtr, SSHError> connect(const std::optional<SSHPrivateKey>& key);
    SSHError hostKeyRefusal(const KnownHostsMatch& known, const SSHPublicKey& presented) const;
    // The library's reason, unless the start was interrupted under it.
    QString failure(ssh_session session) const {
        return dialer.interrupted() ? TCPDialer::interruptedText : libraryError(session);
    }
    QString server() const { return sshServerName(ssh.host, ssh.port); }
    QString knownHostsPath() const { return knownHostsFile.value_or(KnownHosts::defaultFile()); }
};

SSHTunnel::SSHTunnel(SSHConfig ssh, std::optional<QString> secret, QString targetHost,
                     int targetPort, std::optional<QString> knownHostsFile)
    : state_(std::make_shared<State>()), worker_(std::make_unique<QThreadPool>()) {
    state_->ssh = std::move(ssh);
    state_->secret = std::move(secret);
    state_->targetHost = std::move(targetHost);
    state_->targetPort = targetPort;
    state_->knownHostsFile = std::move(knownHostsFile);
    worker_->setMaxThreadCount(1); // one operation at a time, in call order
}

// Released on the thread that owns the tunnel (the GUI thread for the workspace's tunnels), never
// on its worker, which holds only the state. A start still connecting is ended first, so the wait
// is for a worker already giving up, not for the server to answer or the connect time-out.
SSHTunnel::~SSHTunnel() {
    state_->dialer.interrupt();
    worker_->waitForDone();
    state_->stop();
}

// The future, with the capturing lambda it runs, is made in a statement of its own: GCC 12 frees
// the captures of a lambda made in the same statement as a `co_await` twice.
QCoro::Task<Result<TunnelEndpoint, SSHError>> SSHTunnel::start() {
    QFuture<Result<TunnelEndpoint, SSHError>> future =
        QtConcurrent::run(worker_.get(), [state = state_] { return state->start(); });
    auto result = co_await future;
    co_return result;
}

QCoro::Task<void> SSHTunnel::stop() {
    QFuture<void> future = QtConcurrent::run(worker_.get(), [state = state_] { state->stop(); });
    co_await future;
}

std::optional<QString> SSHTunnel::closedReason() const {
    if (!state_->connectionLost)
        return std::nullopt;
    return QStringLiteral("The SSH tunnel through ") + state_->server() + QStringLiteral(" closed");
}

std::optional<quint16> SSHTunnel::localPort() const {
    const int port = state_->localPort.load();
    if (port == 0)
        return std::nullopt;
    return quint16(port);
}

Result<TunnelEndpoint, SSHError> SSHTunnel::State::start() {
    if (endpoint)
        return *endpoint;
    if (targetPort < 0 || targetPort > 65535)
        return SSHError(SSHTunnelError::targetPortInvalid(targetPort));

    // Key problems show before any network activity.
    std::optional<SSHPrivateKey> key;
    if (ssh.authMethod == SSHAuthMethod::privateKey) {
        auto loaded = SSHPrivateKey::load(ssh.privateKeyPath, secret);
        if (!loaded)
            return SSHError(loaded.error());
        key = std::move(loaded).value();
    }

    auto connected = connect(key);
    if (!connected)
        return connected.error();
    SessionPtr session = std::move(connected).value();

    quint16 port = 0;
    const int listener = openListener(port);
    if (listener < 0)
        return SSHError(SSHTunnelError::listenerFailed()); // the session closes on the way out

    ssh_set_blocking(session.get(), 0);
    connectionLost = false;
    relay = std::make_unique<TunnelRelay>(session.get(), listener, targetHost.toUtf8(), targetPort,
                                          connectionLost);
    client = std::move(session);
    endpoint = TunnelEndpoint{QStringLiteral("127.0.0.1"), port};
    localPort = port;
    qCInfo(VornLog::logger(LogCategory::ssh)).noquote()
        << "tunnel up through" << KnownHosts::candidateName(ssh.host, ssh.port) << "on"
        << endpoint->host + u':' + QString::number(port);
    return *endpoint;
}

Result<SessionPtr, SSHError> SSHTunnel::State::connect(const std::optional<SSHPrivateKey>& key) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { ssh_init(); });

    const auto known = KnownHosts::lookup(ssh.host, ssh.port, knownHostsFile);
    if (!known)
        return SSHError(
            SSHTunnelError::knownHostsUnreadable(known.error().file, known.error().reason));
    const QList<SSHPublicKey> trusted = known->trusted();

    SessionPtr session(ssh_new());
    if (!session)
        return SSHError(SSHClientError::connectionFailed(server(), {}));
    const QByteArray host = ssh.host.toUtf8();
    const QByteArray user = ssh.username.toUtf8();
    const int port = ssh.port;
    const long timeout = connectTimeoutSeconds;
    const int off = 0;
    // Nothing of the user's ssh configuration or the library's own known-hosts handling
    // applies: the profile says where to go, and the known-hosts reader decides trust.
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &off);
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.constData()) != SSH_OK ||
        ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port) != SSH_OK ||
        (!user.isEmpty() &&
         ssh_options_set(session.get(), SSH_OPTIONS_USER, user.constData()) != SSH_OK))
        return SSHError(SSHClientError::connectionFailed(server(), libraryError(session.get())));
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout);
    if (const QByteArray algorithms = hostKeyAlgorithms(trusted); !algorithms.isEmpty())
        ssh_options_set(session.get(), SSH_OPTIONS_HOSTKEYS, algorithms.constData());

    // The connection is dialled here, not by the library, so that a tunnel released meanwhile
    // can end the wait: the lookup and the connect, then (by shutting the socket down) the
    // library's blocking calls of the handshake and the login.
    auto dialled = dialer.dial(ssh.host, ssh.port, std::chrono::seconds(connectTimeoutSeconds));
    if (!dialled)
        return SSHError(SSHClientError::connectionFailed(server(), dialled.error()));
    const struct Watch {
        TCPDialer& dialer;
        ~Watch() { dialer.endWatch(); }
    } watch{dialer};
    const socket_t fd = *dialled;
    if (ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd) != SSH_OK) {
        close(fd);
        return SSHError(SSHClientError::connectionFailed(server(), libraryError(session.get())));
    }
    if (ssh_connect(session.get()) != SSH_OK) {
        const QString reason = failure(session.get());
        if (!libraryTookSocket(session.get()))
            close(fd);
        return SSHError(SSHClientError::connectionFailed(server(), reason));
    }

    // The host key is checked before any secret is sent.
    const auto presented = serverKey(session.get());
    if (!presented)
        return SSHError(SSHClientError::connectionFailed(server(), failure(session.get())));
    if (!trusted.contains(*presented))
        return hostKeyRefusal(*known, *presented);

    int rc;
    if (key) {
        rc = ssh_userauth_publickey(session.get(), nullptr, key->handle());
    } else {
        const QByteArray password = secret.value_or(QString()).toUtf8();
        rc = ssh_userauth_password(session.get(), nullptr, password.constData());
    }
    if (rc != SSH_AUTH_SUCCESS && dialer.interrupted())
        return SSHError(SSHClientError::connectionFailed(server(), TCPDialer::interruptedText));
    if (rc != SSH_AUTH_SUCCESS) {
        const QString refused = key ? QStringLiteral("the key at ") + ssh.privateKeyPath
                                    : QStringLiteral("the password");
        return SSHError(SSHClientError::authenticationFailed(
            server(), loginUser(session.get()) + u'@' + ssh.host, acceptedMethods(session.get()),
            refused, libraryError(session.get())));
    }
    return session;
}

// Why a host key that nothing trusts is refused, in the order ssh looks: a revoked key, a
// key that differs from the one on file for the host, a host not on file at all.
SSHError SSHTunnel::State::hostKeyRefusal(const KnownHostsMatch& known,
                                          const SSHPublicKey& presented) const {
    const QString name = KnownHosts::candidateName(ssh.host, ssh.port);
    const QString file = knownHostsPath();
    qCWarning(VornLog::logger(LogCategory::ssh)).noquote()
        << "host key of" << name << "not trusted:" << presented.typeName()
        << presented.fingerprint() << "trusted keys:" << known.trusted().size();
    if (const auto revoked = known.revocation(presented))
        return SSHTunnelError::hostKeyRevoked(name, presented.fingerprint(), file, revoked->line);
    if (const auto onFile = known.conflicting(presented))
        return SSHTunnelError::hostKeyChanged(name, presented.fingerprint(), file, onFile->line,
                                              onFile->key.fingerprint());
    return SSHTunnelError::hostKeyNotTrusted(name, presented.fingerprint(), file);
}

void SSHTunnel::State::stop() {
    localPort = 0;
    if (relay) {
        relay->stop(); // closes the listener, the local connections and their channels
        relay.reset();
    }
    client.reset(); // disconnects
    endpoint.reset();
}

} // namespace vorn
