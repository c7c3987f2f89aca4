#pragma once

#include <QByteArray>
#include <QFile>

namespace vorn::test {

// The peak resident size of this process so far, in bytes (each test runs in a process of its
// own, so a test sees its own peak).
inline qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

} // namespace vorn::test
