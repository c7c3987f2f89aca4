#pragma once

#include "data/CompletionSchema.h"

#include <QWidget>

#include <optional>

class QPlainTextEdit;

namespace vorn {

// The SQL editor of a query tab. The host pushes the tab's state in through the setters and
// hears the user's edits through the signals; the editor never reads its selection back from
// the host.
class SQLEditorView : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultFontSize = 13;

    explicit SQLEditorView(QWidget* parent = nullptr);
    ~SQLEditorView() override;

    QString text() const;
    // Replaces the text only when it differs; emits no textEdited.
    void setText(const QString& text);
    // The 1-based position, in UTF-16 units of text(), of the last server error; none clears
    // the mark.
    void setErrorPosition(std::optional<qint64> position);
    void setFontSize(double pointSize);
    // The schema completion proposes from; none until the workspace has built one.
    void setCompletionSchema(std::optional<CompletionSchema> schema);

    // The text widget itself (object name "sql-editor").
    QPlainTextEdit* textEdit() const { return edit_; }

signals:
    // The user changed the text.
    void textEdited(const QString& text);
    // The selection or cursor moved, in UTF-16 units of text().
    void selectionEdited(qint64 location, qint64 length);

private:
    QPlainTextEdit* edit_ = nullptr;
    std::optional<qint64> errorPosition_;
    std::optional<CompletionSchema> schema_;
};

} // namespace vorn
