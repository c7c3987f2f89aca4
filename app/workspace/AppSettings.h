#pragma once

#include <QSettings>
#include <QString>

namespace vorn {

// The user's preferences, by the keys every part of the program shares. QSettings is the store;
// defaults apply while a key is absent.
namespace AppSettings {

inline const QString defaultPageSizeKey = QStringLiteral("defaultPageSize");
inline const QString editorFontSizeKey = QStringLiteral("editorFontSize");
inline const QString flattenSidebarKey = QStringLiteral("flattenSidebar");
inline const QString showEditPreviewKey = QStringLiteral("showEditPreview");
inline const QString mcpMasterEnabledKey = QStringLiteral("mcpMasterEnabled");
inline const QString analyticsEnabledKey = QStringLiteral("analyticsEnabled");
inline const QString crashReportingEnabledKey = QStringLiteral("crashReportingEnabled");
// Where opted-in usage signals are posted; nothing is sent while it is empty.
inline const QString analyticsEndpointKey = QStringLiteral("analyticsEndpoint");

inline int defaultPageSize() {
    return QSettings().value(defaultPageSizeKey, 500).toInt();
}
// In points; a fraction is kept (toInt would read "13.5" as 0).
inline double editorFontSize() {
    return QSettings().value(editorFontSizeKey, 13.0).toDouble();
}
inline bool flattenSidebar() {
    return QSettings().value(flattenSidebarKey, false).toBool();
}
inline bool showEditPreview() {
    return QSettings().value(showEditPreviewKey, true).toBool();
}
inline bool mcpMasterEnabled() {
    return QSettings().value(mcpMasterEnabledKey, false).toBool();
}

} // namespace AppSettings
} // namespace vorn
