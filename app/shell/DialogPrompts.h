#pragma once

#include "app/workspace/WorkspacePrompts.h"

#include <QPointer>
#include <QWidget>

namespace vorn {

// The main window's answers to the models' questions: warning alerts and the file panels.
// Every dialog is opened and its finished signal awaited: no nested event loop.
class DialogPrompts : public WorkspacePrompts {
public:
    explicit DialogPrompts(QWidget* window) : window_(window) {}

    QCoro::Task<bool> confirmDiscard(QString action, DiscardWarning warning) override;
    QCoro::Task<bool> confirmExplainAnalyze(QString warning) override;
    QCoro::Task<std::optional<QString>> chooseQueryFileToOpen() override;
    QCoro::Task<std::optional<QString>> chooseQueryFileToSave(QString proposed) override;

private:
    QPointer<QWidget> window_;
};

} // namespace vorn
