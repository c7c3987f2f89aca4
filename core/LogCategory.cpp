/*
 * Builds one QLoggingCategory per LogCategory on first use and keeps them for the whole process.
 * Each is named "<subsystem>.<case name>". Case names, hashing and the lookup from a channel name
 * back to a category all index the same fixed list of six names, so its order must follow the
 * enum's.
 */
#include "core/LogCategory.h"

#include "core/AppInfo.h"

#include <QHash>
#include <array>

namespace vorn {

namespace {

// Indexed by the enum's underlying value, so entries must stay in LogCategory's declaration order.
constexpr std::array<const char*, 6> categoryNames{"postgres", "ssh", "keychain",
                                                   "ui",       "mcp", "app"};

// QLoggingCategory keeps the pointer to its name, so the names must outlive the channels.
struct Channels {
    std::array<QByteArray, 6> names;
    std::array<std::unique_ptr<QLoggingCategory>, 6> channels;

    Channels() {
        // With a subsystem "a.b", the ssh channel is named "a.b.ssh".
        const QByteArray prefix = VornLog::subsystem().toUtf8() + '.';
        for (std::size_t i = 0; i < categoryNames.size(); ++i) {
            names[i] = prefix + categoryNames[i];
            // names[i] is assigned before the channel is built, and later assignments never touch
            // it, so the pointer the channel keeps stays valid.
            channels[i] = std::make_unique<QLoggingCategory>(names[i].constData());
        }
    }
};

// Never destroyed: static destructors elsewhere may still log on the way out.
const Channels& channels() {
    static const Channels* instance = new Channels;
    return *instance;
}

} // namespace

QString rawValue(LogCategory category) {
    // std::array::at throws std::out_of_range for a value outside the six cases.
    return QLatin1String(categoryNames.at(static_cast<std::size_t>(category)));
}

template <> const QList<LogCategory>& allCases<LogCategory>() {
    static const QList<LogCategory> cases{LogCategory::postgres, LogCategory::ssh,
                                          LogCategory::keychain, LogCategory::ui,
                                          LogCategory::mcp,      LogCategory::app};
    return cases;
}

size_t qHash(LogCategory category, size_t seed) {
    // Hashes the case name, so two equal categories hash alike for any seed.
    return qHash(rawValue(category), seed);
}

namespace VornLog {

QString subsystem() {
    return AppInfo::identifier();
}

const QLoggingCategory& logger(LogCategory category) {
    return *channels().channels.at(static_cast<std::size_t>(category));
}

std::optional<LogCategory> categoryOfChannel(const char* channelName) {
    if (!channelName)
        return std::nullopt;
    // Compares bytes, not pointers, so any copy of a built name matches; the linear scan over six
    // names returns the index as the category.
    const QByteArrayView name(channelName);
    const auto& all = channels();
    for (std::size_t i = 0; i < all.names.size(); ++i)
        if (name == all.names[i])
            return static_cast<LogCategory>(i);
    return std::nullopt;
}

} // namespace VornLog
} // namespace vorn
