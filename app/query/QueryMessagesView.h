#pragma once

#include <QStringList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace vorn {

// The scrollable list of a query tab's message lines; error lines are red.
class QueryMessagesView : public QWidget {
    Q_OBJECT
public:
    explicit QueryMessagesView(Qt::Alignment alignment, QWidget* parent = nullptr);
    void setMessages(const QStringList& messages);
    // Lines that begin with ERROR, or carry a bracketed prefix and "ERROR:", are errors.
    static bool isErrorLine(const QString& line);

private:
    Qt::Alignment alignment_;
    QStringList messages_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* lines_ = nullptr;
};

} // namespace vorn
