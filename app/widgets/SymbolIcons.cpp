/*
 * Turns symbol names into icons and small icon-and-text labels. A fixed table maps each name to
 * icon-theme names, tried in order, and an optional standard style pixmap to fall back on.
 * Resolving also reports whether the matched theme icon is one-colour, so symbolPixmap tints only
 * those and leaves coloured ones as they are. SymbolLabel pairs that pixmap with a plain-text
 * label and rebuilds the icon whenever the symbol, colour or font changes, sizing it to the text's
 * line height. applicationIcon gathers the bundled PNGs at several sizes.
 */
#include "app/widgets/SymbolIcons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QStyle>

#include <optional>

namespace vorn {

namespace {

// One table entry: theme names are tried first, in order; the style pixmap is used only when none
// of them resolves.
struct SymbolSource {
    QStringList themeNames;                         // tried in order
    std::optional<QStyle::StandardPixmap> fallback; // none: callers show their text instead
};

// The table is a function-local static, so it is built once, on the first lookup. A name missing
// from it yields a null icon rather than an error.
const QHash<QString, SymbolSource>& symbolTable() {
    static const QHash<QString, SymbolSource> table{
        // Relations.
        {"tablecells",
         {{"x-office-spreadsheet-symbolic", "x-office-spreadsheet"},
          QStyle::SP_FileDialogDetailedView}},
        {"tablecells.badge.ellipsis",
         {{"view-app-grid-symbolic", "view-grid-symbolic"}, QStyle::SP_FileDialogListView}},
        {"eye", {{"view-reveal-symbolic", "view-reveal"}, QStyle::SP_FileDialogContentsView}},
        {"eye.fill", {{"view-paged-symbolic", "x-office-document"}, QStyle::SP_FileDialogInfoView}},
        {"network", {{"network-server-symbolic", "network-server"}, QStyle::SP_DriveNetIcon}},
        {"number.circle",
         {{"view-list-ordered-symbolic", "accessories-calculator"}, QStyle::SP_FileIcon}},
        // Sidebar.
        {"folder", {{"folder-symbolic", "folder"}, QStyle::SP_DirIcon}},
        {"cylinder.split.1x2",
         {{"drive-harddisk-symbolic", "drive-harddisk"}, QStyle::SP_DriveHDIcon}},
        {"puzzlepiece.extension",
         {{"application-x-addon-symbolic", "application-x-addon"}, QStyle::SP_FileIcon}},
        {"ellipsis.circle",
         {{"view-more-symbolic", "open-menu-symbolic"},
          QStyle::SP_ToolBarHorizontalExtensionButton}},
        {"lock.shield",
         {{"changes-prevent-symbolic", "security-high"}, QStyle::SP_MessageBoxWarning}},
        {"checkmark", {{"object-select-symbolic", "object-select"}, QStyle::SP_DialogApplyButton}},
        // Screens.
        {"list.bullet.rectangle",
         {{"view-list-bullet-symbolic", "view-list-symbolic"}, QStyle::SP_FileDialogListView}},
        {"arrow.triangle.branch", {{"insert-link-symbolic", "insert-link"}, QStyle::SP_ArrowRight}},
        {"info.circle",
         {{"dialog-information-symbolic", "dialog-information"}, QStyle::SP_MessageBoxInformation}},
        {"terminal",
         {{"utilities-terminal-symbolic", "utilities-terminal"}, QStyle::SP_ComputerIcon}},
        {"waveform.path.ecg",
         {{"utilities-system-monitor-symbolic", "system-run-symbolic"}, QStyle::SP_ComputerIcon}},
        {"point.3.connected.trianglepath.dotted",
         {{"insert-object-symbolic", "network-workgroup"}, QStyle::SP_FileDialogInfoView}},
        {"sidebar.left",
         {{"sidebar-show-symbolic", "view-dual-symbolic"}, QStyle::SP_FileDialogListView}},
        {"bolt.slash",
         {{"network-offline-symbolic", "network-offline"}, QStyle::SP_MessageBoxWarning}},
        // Status.
        {"circle.dotted",
         {{"process-working-symbolic", "content-loading-symbolic"}, QStyle::SP_BrowserReload}},
        {"circle", {{"radio-symbolic", "media-record-symbolic"}, QStyle::SP_DialogNoButton}},
        {"circle.fill", {{"media-record-symbolic", "media-record"}, QStyle::SP_MessageBoxCritical}},
        {"arrow.triangle.2.circlepath",
         {{"emblem-synchronizing-symbolic", "view-refresh-symbolic"}, QStyle::SP_BrowserReload}},
        {"exclamationmark.triangle",
         {{"dialog-warning-symbolic", "dialog-warning"}, QStyle::SP_MessageBoxWarning}},
        {"xmark.circle.fill",
         {{"dialog-error-symbolic", "dialog-error"}, QStyle::SP_MessageBoxCritical}},
        {"sparkle", {{"starred-symbolic", "starred"}, QStyle::SP_DialogYesButton}},
        // Assistant.
        {"sparkles", {{"starred", "emblem-favorite", "starred-symbolic"}, std::nullopt}},
        {"cross.case",
         {{"tools-check-spelling-symbolic", "tools-check-spelling"}, QStyle::SP_DialogHelpButton}},
        {"text.magnifyingglass",
         {{"edit-find-symbolic", "edit-find"}, QStyle::SP_FileDialogContentsView}},
        // Query screen.
        {"plus", {{"list-add-symbolic", "list-add"}, std::nullopt}},
        {"plus.circle", {{"list-add-symbolic", "list-add"}, std::nullopt}},
        {"minus", {{"list-remove-symbolic", "list-remove"}, std::nullopt}},
        {"chevron.left", {{"go-previous-symbolic", "go-previous"}, QStyle::SP_ArrowLeft}},
        {"chevron.right", {{"go-next-symbolic", "go-next"}, QStyle::SP_ArrowRight}},
        {"arrow.clockwise", {{"view-refresh-symbolic", "view-refresh"}, QStyle::SP_BrowserReload}},
        {"return", {{"object-select-symbolic", "object-select"}, QStyle::SP_DialogApplyButton}},
        {"square.and.arrow.up.on.square",
         {{"document-send-symbolic", "document-send"}, QStyle::SP_DialogSaveButton}},
        {"xmark", {{"window-close-symbolic", "window-close"}, QStyle::SP_TitleBarCloseButton}},
        {"clock",
         {{"document-open-recent-symbolic", "document-open-recent"}, QStyle::SP_BrowserReload}},
        {"play.fill",
         {{"media-playback-start-symbolic", "media-playback-start"}, QStyle::SP_MediaPlay}},
        {"play", {{"media-playback-start", "media-playback-start-symbolic"}, QStyle::SP_MediaPlay}},
        {"stop.fill",
         {{"media-playback-stop-symbolic", "media-playback-stop"}, QStyle::SP_MediaStop}},
        {"checkmark.circle", {{"emblem-ok-symbolic", "emblem-ok"}, QStyle::SP_DialogApplyButton}},
        {"xmark.circle",
         {{"dialog-error-symbolic", "dialog-error"}, QStyle::SP_MessageBoxCritical}},
        // Diagram screen.
        {"square.stack.3d.up",
         {{"view-dual-symbolic", "view-paged-symbolic"}, QStyle::SP_FileDialogDetailedView}},
        {"rectangle.3.group",
         {{"view-grid-symbolic", "view-app-grid-symbolic"}, QStyle::SP_FileDialogListView}},
        {"square.and.arrow.up",
         {{"document-send-symbolic", "send-to-symbolic"}, QStyle::SP_DialogSaveButton}},
        // Structure screens.
        {"key.fill", {{"dialog-password-symbolic", "dialog-password"}, std::nullopt}},
        // Activity screen.
        {"lock.fill",
         {{"changes-prevent-symbolic", "system-lock-screen"}, QStyle::SP_MessageBoxWarning}},
    };
    return table;
}

// The icon, and whether it is a one-colour (symbolic) icon that may be tinted.
std::pair<QIcon, bool> resolve(const QString& symbol) {
    // An unknown symbol returns a null icon marked not symbolic, so nothing downstream tries to
    // tint it.
    const auto found = symbolTable().constFind(symbol);
    if (found == symbolTable().constEnd())
        return {QIcon(), false};
    // The first name the theme resolves wins, and the tint flag comes from that name. For
    // "sparkles", a theme that has "starred" gives an untinted icon, while one with only
    // "starred-symbolic" gives a tintable one.
    for (const QString& name : found->themeNames) {
        QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            return {icon, name.endsWith(QLatin1String("-symbolic"))};
    }
    // With no style fallback the icon stays null; the table's own comment says callers then show
    // their text instead.
    if (!found->fallback)
        return {QIcon(), false};
    // Standard style pixmaps are always treated as coloured, so they are never tinted.
    return {QApplication::style()->standardIcon(*found->fallback), false};
}

} // namespace

// Replaces the fallback theme only when none is set or it is "hicolor"; any other fallback a
// session already chose is left alone. It affects only lookups made after it runs.
void useBundledIconThemeFallback() {
    // Without a desktop session Qt finds no icon theme; the one GTK installs is a good stand-in.
    if (QIcon::fallbackThemeName().isEmpty() ||
        QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

// Drops the symbolic flag; callers that want tinting go through symbolPixmap.
QIcon symbolIcon(const QString& symbol) {
    return resolve(symbol).first;
}

QPixmap symbolPixmap(const QString& symbol, int size, const QColor& color) {
    const auto [icon, symbolic] = resolve(symbol);
    // A null icon gives a null pixmap, which the next check returns unchanged.
    QPixmap pixmap = icon.pixmap(size, size);
    // Only one-colour icons take a tint; a coloured icon would turn into a blot.
    if (pixmap.isNull() || !color.isValid() || !symbolic)
        return pixmap;
    // Keep the icon's shape, replace its colours.
    QPainter painter(&pixmap);
    // SourceIn keeps each pixel's existing alpha and takes its colour from the fill. The glyph's
    // outline and antialiasing survive, and every visible pixel becomes `color`.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// Icon on the left and text on the right, with no margins and a 4-pixel gap, so the label lines up
// with the widgets around it.
SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    icon_ = new QLabel(this);
    text_ = new QLabel(this);
    // Texts carry server and network messages; "<" in them is not markup.
    text_->setTextFormat(Qt::PlainText);
    layout->addWidget(icon_);
    layout->addWidget(text_);
}

// Repaints at once; an empty symbol clears and hides the icon, leaving only the text.
void SymbolLabel::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    repaintIcon();
}

void SymbolLabel::setText(const QString& text) {
    text_->setText(text);
}

// Selection is by mouse only; keyboard selection and links are not enabled.
void SymbolLabel::setSelectable(bool selectable) {
    text_->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

QString SymbolLabel::text() const {
    return text_->text();
}

// An invalid `color` falls back to the application palette: PlaceholderText when dimmed,
// WindowText otherwise.
void SymbolLabel::setColor(const QColor& color, bool dimmed) {
    QPalette palette = text_->palette();
    const QColor shown = color.isValid()
                             ? color
                             : QApplication::palette().color(dimmed ? QPalette::PlaceholderText
                                                                    : QPalette::WindowText);
    palette.setColor(QPalette::WindowText, shown);
    palette.setColor(QPalette::Text, shown); // on a Base background
    text_->setPalette(palette);
    // color_ stays invalid only when no colour was given and not dimmed, so a symbolic icon keeps
    // its theme colours in the default state. For example, setColor(QColor(), true) stores the
    // placeholder colour and tints the icon to match the dimmed text.
    color_ = color.isValid() || dimmed ? shown : QColor();
    repaintIcon();
}

// The icon's size follows the text's font height, so a font change must rebuild it.
void SymbolLabel::setFont(const QFont& font) {
    text_->setFont(font);
    repaintIcon();
}

void SymbolLabel::repaintIcon() {
    // The icon is square at the font's line height: a font whose metrics report a height of 17
    // gets a 17×17 pixmap.
    const int size = QFontMetrics(text_->font()).height();
    icon_->setPixmap(symbol_.isEmpty() ? QPixmap() : symbolPixmap(symbol_, size, color_));
    icon_->setVisible(!symbol_.isEmpty());
}

// Adds one file per size, 16 to 256 pixels, from the application's resources, so each use can take
// the closest size instead of scaling a single image.
QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/vorn/resources/icons/vorn-%1.png").arg(size),
                     QSize(size, size));
    return icon;
}

} // namespace vorn
