#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace vorn::test {

// A tmpfs of a few kilobytes mounted for one test, to see what happens when a disk fills up or
// turns read-only. Needs the right to mount (the tests run as root in CI); `mounted()` is false
// otherwise and the test should skip.
class SmallDisk {
public:
    explicit SmallDisk(const char* size = "64k") {
        if (root_.isValid() && ::mount("tmpfs", QFile::encodeName(root_.path()).constData(),
                                       "tmpfs", 0, (QByteArray("size=") + size).constData()) == 0)
            mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(root_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return root_.path(); }

    // Writes a filler file until the disk refuses more.
    void fill() const {
        QFile filler(path() + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(512, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    void makeReadOnly() const {
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs",
                          MS_REMOUNT | MS_RDONLY, nullptr),
                  0);
    }

private:
    QTemporaryDir root_;
    bool mounted_ = false;
};

} // namespace vorn::test

#define VORN_REQUIRE_SMALL_DISK(disk)                                                              \
    do {                                                                                           \
        if (!(disk).mounted())                                                                     \
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";                              \
    } while (false)
