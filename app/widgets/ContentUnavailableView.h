#pragma once

#include <QWidget>

class QLabel;

namespace vorn {

// The standard placeholder for a screen with nothing to show: a symbol, a title and an optional
// description, centred.
class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    ContentUnavailableView(const QString& title, const QString& symbol,
                           const QString& description = QString(), QWidget* parent = nullptr);

    QString title() const;
    QString description() const;

private:
    QLabel* title_;
    QLabel* description_;
};

} // namespace vorn
