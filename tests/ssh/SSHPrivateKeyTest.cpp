#include "ssh/SSHPrivateKey.h"

#include "support/QtPrinters.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Makes a key with ssh-keygen; false when it could not.
bool keygen(const QString& path, const QString& type, const QString& format,
            const QString& passphrase) {
    QProcess keygen;
    keygen.start("ssh-keygen",
                 {"-q", "-t", type, "-m", format, "-N", passphrase, "-C", "test", "-f", path});
    return keygen.waitForFinished(60000) && keygen.exitCode() == 0;
}

// What ssh-keygen says of reading the key with the passphrase: "loaded", "incorrect passphrase"
// or "unreadable".
QString sshKeygenVerdict(const QString& path, const QString& passphrase) {
    QProcess keygen;
    keygen.start("ssh-keygen", {"-y", "-P", passphrase, "-f", path});
    if (!keygen.waitForFinished(60000))
        return "ssh-keygen did not finish";
    if (keygen.exitCode() == 0)
        return "loaded";
    const QString said = QString::fromUtf8(keygen.readAllStandardError());
    return said.contains("incorrect passphrase") ? "incorrect passphrase" : "unreadable";
}

QString verdict(const Result<SSHPrivateKey, SSHTunnelError>& loaded) {
    if (loaded)
        return "loaded";
    switch (loaded.error().kind) {
    case SSHTunnelError::Kind::privateKeyPassphraseIncorrect:
        return "incorrect passphrase";
    case SSHTunnelError::Kind::privateKeyUnreadable:
        return "unreadable";
    default:
        return loaded.error().userDescription();
    }
}

} // namespace

// A passphrase that does not open an encrypted key is told as wrong, as ssh tells it, in every
// format ssh-keygen writes; a file that is missing, cut short or not a key is unreadable.
TEST(SSHPrivateKey, AWrongPassphraseIsToldAsSSHTellsIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString passphrase = "right horse battery";
    const struct {
        const char* name;
        const char* type;
        const char* format;
    } keys[] = {
        {"ed25519", "ed25519", "RFC4716"}, // the OpenSSH format
        {"ecdsa", "ecdsa", "RFC4716"},
        {"rsa-pem", "rsa", "PEM"},
        {"rsa-pkcs8", "rsa", "PKCS8"},
    };
    QStringList encrypted;
    for (const auto& key : keys) {
        const QString path = folder.filePath(key.name);
        ASSERT_TRUE(keygen(path, key.type, key.format, passphrase)) << key.name;
        encrypted.append(path);
    }
    const QString plain = folder.filePath("plain");
    ASSERT_TRUE(keygen(plain, "ed25519", "RFC4716", ""));
    // An encrypted key cut in half, and a file that is no key at all.
    QFile whole(encrypted.first());
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray text = whole.readAll();
    const QString cut = folder.filePath("cut");
    const QString notAKey = folder.filePath("not-a-key");
    for (const auto& [path, content] :
         {std::pair{cut, text.left(text.size() / 2)}, std::pair{notAKey, QByteArray("hello\n")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    QList<std::pair<QString, QString>> cases;
    for (const QString& path : encrypted) {
        cases.append({path, "wrong"});
        cases.append({path, passphrase});
    }
    cases.append({plain, "wrong"});
    cases.append({cut, "wrong"});
    cases.append({notAKey, "wrong"});
    cases.append({folder.filePath("missing"), "wrong"});
    for (const auto& [path, secret] : cases) {
        SCOPED_TRACE((path + " with " + secret).toStdString());
        const QString expected = sshKeygenVerdict(path, secret);
        const auto loaded = SSHPrivateKey::load(path, secret);
        EXPECT_EQ(verdict(loaded), expected);
        if (expected == "incorrect passphrase") {
            EXPECT_EQ(loaded.error().userDescription(),
                      "Incorrect passphrase for the SSH private key at " + path + ".");
        }
    }

    // Without a passphrase, an encrypted key stays unreadable, as it always was.
    for (const QString& path : encrypted)
        for (const std::optional<QString>& none :
             {std::optional<QString>(), std::optional(QString())})
            EXPECT_EQ(verdict(SSHPrivateKey::load(path, none)), "unreadable") << path.toStdString();
}
