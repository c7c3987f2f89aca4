#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

namespace vorn {

// The program's icons by symbol name ("tablecells", "folder", "lock.shield", ...). One table maps
// each name to the desktop icon theme, with a standard style icon where the theme has none.
QIcon symbolIcon(const QString& symbol);
// Lets icons come from the Adwaita theme where the desktop names no theme that has them. Called
// once at start-up.
void useBundledIconThemeFallback();

// Vorn's own icon, for its windows and the desktop's task switcher.
QIcon applicationIcon();
// The icon at `size` pixels, painted in `color` when one is given (a tinted mark).
QPixmap symbolPixmap(const QString& symbol, int size, const QColor& color = QColor());

// Colours of the marks and badges, readable on light and dark palettes.
namespace MarkColor {
inline const QColor red{0xd9, 0x30, 0x25};
inline const QColor orange{0xe6, 0x7e, 0x00};
inline const QColor purple{0x8e, 0x44, 0xad};
} // namespace MarkColor

// A label with a leading symbol: the icon and the text side by side, both in one colour.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    explicit SymbolLabel(QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setText(const QString& text);
    QString text() const;
    // An invalid colour gives the palette's text colour; `dimmed` the placeholder colour.
    void setColor(const QColor& color, bool dimmed = false);
    void setFont(const QFont& font);
    // Lets the user select and copy the text.
    void setSelectable(bool selectable);

private:
    void repaintIcon();

    QLabel* icon_;
    QLabel* text_;
    QString symbol_;
    QColor color_;
};

} // namespace vorn
