#pragma once

#include "core/FileBufferState.h"

#include <QString>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

// The questions models put to their user. Models hold no dialog code: they ask through this
// interface, the main window answers it with dialogs (DialogPrompts), tests answer it directly.
class WorkspacePrompts {
public:
    virtual ~WorkspacePrompts() = default;

    // Before `action` would lose what the warning names; true to go on. The question shows
    // without blocking; the task ends with the answer.
    virtual QCoro::Task<bool> confirmDiscard(QString action, DiscardWarning warning) = 0;
    // Before EXPLAIN ANALYZE runs the statement; `warning` says what running it does. True only
    // when the user chose to run it; closing the question in any other way is false.
    virtual QCoro::Task<bool> confirmExplainAnalyze(QString warning) = 0;
    // The SQL file to open; none when the user cancels.
    virtual QCoro::Task<std::optional<QString>> chooseQueryFileToOpen() = 0;
    // Where to save a query, starting from `proposed`; none when the user cancels.
    virtual QCoro::Task<std::optional<QString>> chooseQueryFileToSave(QString proposed) = 0;
};

} // namespace vorn
