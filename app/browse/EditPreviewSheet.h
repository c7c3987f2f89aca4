#pragma once

#include "app/browse/DataBrowseModel.h"
#include "app/workspace/WorkspaceModel.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace vorn {

// Shows the UPDATE a cell edit will run, values inline for review, and asks before it runs.
// "Don't ask again" writes the "showEditPreview" setting as soon as it is toggled.
class EditPreviewSheet : public QDialog {
    Q_OBJECT
public:
    EditPreviewSheet(PendingEdit edit, std::function<void()> onExecute, QWidget* parent = nullptr);

    const PendingEdit& edit() const { return edit_; }
    QCheckBox* dontAskAgain() const { return dontAsk_; }
    QPushButton* executeButton() const { return execute_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    PendingEdit edit_;
    std::function<void()> onExecute_;
    QCheckBox* dontAsk_ = nullptr;
    QPushButton* execute_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace vorn
