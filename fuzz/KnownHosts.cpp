// libFuzzer target over the known-hosts reader: whatever a known_hosts file holds, reading it
// ends in a list of keys without crashing. The first line of the input is the host (with an
// optional ":port"), the rest is the file. Every key returned is one the file lists, and the
// answer does not change when spaces become tabs or line feeds become CR LF.

#include "ssh/KnownHosts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorn;
using namespace Qt::StringLiterals;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf(u'\n');
    QString host = newline < 0 ? input : input.first(newline);
    const QString file = newline < 0 ? QString() : input.sliced(newline + 1);
    int port = 22;
    if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) {
        bool ok = false;
        const int parsed = host.sliced(colon + 1).toInt(&ok);
        if (ok && parsed > 0 && parsed < 65536) {
            port = parsed;
            host.truncate(colon);
        }
    }
    const auto keys = KnownHosts::keys(file, host, port);
    // Every key returned is written in the file, in the standard base64 form.
    for (const SSHPublicKey& key : keys)
        check(file.contains(QString::fromLatin1(key.blob().toBase64())));
    // Tabs separate fields like spaces do, and CR LF ends a line like LF does.
    check(KnownHosts::keys(QString(file).replace(u' ', u'\t'), host, port) == keys);
    if (!file.contains(u'\r'))
        check(KnownHosts::keys(QString(file).replace(u"\n"_s, u"\r\n"_s), host, port) == keys);
    return 0;
}
