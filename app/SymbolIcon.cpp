/*
 * Maps the screens' symbol names to icons by way of a fixed table. Each lookup tries the desktop
 * theme's icon first, then the entry's Qt standard pixmap, and otherwise returns an empty icon. A
 * name missing from the table also gives an empty icon.
 */
#include "app/SymbolIcon.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

#include <optional>

namespace vorn {

namespace {

// One desktop icon lookup: a theme icon name, and an optional Qt standard pixmap to use when the
// theme lacks that name.
struct SymbolEntry {
    QString themeName;
    std::optional<QStyle::StandardPixmap> fallback; // none: callers show their text instead
};

// The one table from symbol names to desktop icons.
const QHash<QString, SymbolEntry>& symbolTable() {
    // The static local is built on the first call and then shared. C++ makes that first build
    // thread-safe.
    static const QHash<QString, SymbolEntry> table{
        {QStringLiteral("plus"), {QStringLiteral("list-add"), std::nullopt}},
        {QStringLiteral("xmark"), {QStringLiteral("window-close"), QStyle::SP_TitleBarCloseButton}},
        {QStringLiteral("terminal"),
         {QStringLiteral("utilities-terminal"), QStyle::SP_ComputerIcon}},
        {QStringLiteral("point.3.connected.trianglepath.dotted"),
         {QStringLiteral("edit-find"), QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("clock"),
         {QStringLiteral("document-open-recent"), QStyle::SP_BrowserReload}},
        {QStringLiteral("play.fill"),
         {QStringLiteral("media-playback-start"), QStyle::SP_MediaPlay}},
        {QStringLiteral("play"), {QStringLiteral("media-playback-start"), QStyle::SP_MediaPlay}},
        {QStringLiteral("stop.fill"),
         {QStringLiteral("media-playback-stop"), QStyle::SP_MediaStop}},
        {QStringLiteral("exclamationmark.triangle"),
         {QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("checkmark.circle"),
         {QStringLiteral("emblem-ok"), QStyle::SP_DialogApplyButton}},
        {QStringLiteral("xmark.circle"),
         {QStringLiteral("dialog-error"), QStyle::SP_MessageBoxCritical}},
    };
    return table;
}

} // namespace

QIcon symbolIcon(const QString& symbol) {
    // For "play", the theme's "media-playback-start" is used when it exists, and SP_MediaPlay
    // otherwise. "plus" has no fallback, so it gives an empty icon on a theme without "list-add".
    // An unknown name such as "gear" gives an empty icon at once.
    const auto entry = symbolTable().constFind(symbol);
    if (entry == symbolTable().constEnd())
        return QIcon();
    if (QIcon::hasThemeIcon(entry->themeName))
        return QIcon::fromTheme(entry->themeName);
    return entry->fallback ? QApplication::style()->standardIcon(*entry->fallback) : QIcon();
}

} // namespace vorn
