/*
 * Checks that SSHPublicKey parses an OpenSSH key line, rebuilds an equal key with the same hash
 * from its raw blob, and prints the SHA256 fingerprint. It also checks which inputs
 * decodeStrictBase64 accepts and which it refuses.
 */
#include "ssh/SSHPublicKey.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(SSHPublicKey, ParsesAcceptedTypesAndKeepsTheirIdentity) {
    const QString ed = "AAAAC3NzaC1lZDI1NTE5AAAAIICyRNTe+LTYBHU5t4bt3QLo55rcjxLmPJbrnACEOR6E";
    // The type name and the base64 text are given separately, as the two fields of a key line.
    const auto key = SSHPublicKey::fromOpenSSH(u"ssh-ed25519", ed);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->typeName(), "ssh-ed25519");
    EXPECT_EQ(key->blob(), QByteArray::fromBase64(ed.toLatin1()));
    // As ssh-keygen -l prints it.
    EXPECT_EQ(key->fingerprint(), "SHA256:g0t4f7yFpAMyXt3IQR3MEPkbuWHtmSM9X3Iu+zbIG+c");
    // Rebuilding from the blob alone must give an equal key with an equal hash, so both can be
    // used as keys of a QHash or QSet.
    const auto again = SSHPublicKey::fromBlob(key->blob());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);
    EXPECT_EQ(qHash(*again), qHash(*key));
    EXPECT_FALSE(SSHPublicKey::fromBlob("\0\0\0\x0bssh-ed25519"));
}

TEST(SSHPublicKey, StrictBase64) {
    EXPECT_EQ(decodeStrictBase64(u"Zm9v"), QByteArray("foo"));
    EXPECT_EQ(decodeStrictBase64(u"Zm8="), QByteArray("fo"));
    // Refused, in order: empty input, missing padding, data after the padding, a character outside
    // the alphabet, a trailing newline, too much padding, and an inner space.
    for (QStringView bad : {u"", u"Zm8", u"Zm8=Zm8=", u"Zm-v", u"Zm9v\n", u"Z===", u"Zm 9v"})
        EXPECT_FALSE(decodeStrictBase64(bad)) << bad.toString().toStdString();
}
