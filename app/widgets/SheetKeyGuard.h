#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace vorn {

// Keeps the keys of a sheet that just closed from reaching the window behind it. A Return
// pressed twice to confirm a sheet inserts one row; without this the second one would land on
// the window the sheet covered and act there (open an editor on the grid's selected row, say).
// From the moment it is armed, key presses that reach the window's widgets while they follow one
// another faster than the platform's keyboard input interval are swallowed, with their releases
// and any auto-repeat; after the first pause keys go through again and the guard removes itself.
class SheetKeyGuard : public QObject {
    Q_OBJECT
public:
    static inline const QString objectNameValue = QStringLiteral("sheet-key-guard");

    // Arms a guard over `window`'s widgets (a child of it, found by objectNameValue), or extends
    // the one already there.
    static void arm(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SheetKeyGuard(QWidget& window);
    void extend();

    QPointer<QWidget> window_;
    QTimer pause_;
};

} // namespace vorn
