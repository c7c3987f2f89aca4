#pragma once

#include "core/Result.h"
#include "ssh/SSHTunnelError.h"

#include <QString>
#include <libssh/libssh.h>
#include <memory>
#include <optional>

namespace vorn {

// A user's private key, read and decrypted for public-key authentication.
class SSHPrivateKey {
public:
    // Reads the key at `configuredPath` (a leading "~" stands for the home folder). The key
    // type is detected first, so an unsupported type is named even without its passphrase.
    // An empty passphrase counts as none. Failures name the path as configured. A file of this
    // user that its group or others may access is refused, as ssh refuses it.
    static Result<SSHPrivateKey, SSHTunnelError> load(const QString& configuredPath,
                                                      const std::optional<QString>& passphrase);

    // "~" or "~/..." expanded to the home folder; any other path unchanged.
    static QString expandHome(const QString& path);

    ssh_key handle() const { return key_.get(); }

private:
    struct Deleter {
        void operator()(ssh_key key) const { ssh_key_free(key); }
    };
    explicit SSHPrivateKey(ssh_key key) : key_(key, Deleter{}) {}

    std::shared_ptr<ssh_key_struct> key_;
};

} // namespace vorn
