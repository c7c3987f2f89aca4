#pragma once
// Memory figures the benchmarks report beside their times.
#include <QByteArray>
#include <QFile>
#include <QList>

namespace vorn::bench {

// Peak resident set of this process so far, in MiB (VmHWM).
inline double peakRSSMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace vorn::bench
