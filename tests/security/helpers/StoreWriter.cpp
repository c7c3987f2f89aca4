// Saves profiles and history entries into a store folder one change at a time, as a second Vorn
// process would: store_writer <folder> <tag> <count>. Exits 1 on the first failed save.
#include "security/ConnectionStore.h"

#include <QCoreApplication>
#include <cstdio>

using namespace vorn;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    ConnectionStore store(args[1]);
    const QString tag = args[2];
    const int count = args[3].toInt();
    for (int i = 0; i < count; ++i) {
        ConnectionConfig profile;
        profile.name = QStringLiteral("%1 %2").arg(tag).arg(i);
        const auto saved =
            store.updateConnections([&](QList<ConnectionConfig>& list) { list.append(profile); });
        QueryHistoryEntry entry{
            QUuid::createUuid(), profile.name, QDateTime::currentDateTimeUtc(), 0.1, true, tag};
        const auto recorded =
            store.updateHistory([&](QList<QueryHistoryEntry>& list) { list.append(entry); });
        for (const auto* error :
             {saved ? nullptr : &saved.error(), recorded ? nullptr : &recorded.error()})
            if (error) {
                std::fprintf(stderr, "%s\n", qPrintable(error->userDescription()));
                return 1;
            }
    }
    return 0;
}
