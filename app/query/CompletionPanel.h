#pragma once

#include <QFrame>

class QListView;

namespace vorn {

// The floating list of completions: a frameless window that never takes the focus from the
// editor, so typing goes on while it is open.
class CompletionPanel : public QFrame {
    Q_OBJECT
public:
    explicit CompletionPanel(QWidget* parent);
    QListView* list() const { return list_; }

private:
    QListView* list_ = nullptr;
};

} // namespace vorn
