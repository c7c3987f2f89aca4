#pragma once

#include "app/workspace/WorkspacePrompts.h"

#include <QPointer>
#include <QWidget>

namespace vorn {

// The main window's answers to the models' questions: warning alerts and the file panels.
// The file panels are opened and awaited (no nested event loop inside the asking coroutine).
class DialogPrompts : public WorkspacePrompts {
public:
    explicit DialogPrompts(QWidget* window) : window_(window) {}

    bool confirmDiscard(const QString& action, const DiscardWarning& warning) override;
    bool confirmExplainAnalyze(const QString& warning) override;
    QCoro::Task<std::optional<QString>> chooseQueryFileToOpen() override;
    QCoro::Task<std::optional<QString>> chooseQueryFileToSave(QString proposed) override;

private:
    QPointer<QWidget> window_;
};

} // namespace vorn
