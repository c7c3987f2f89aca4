/*
 * Wraps a plain text edit in a margin-free layout with the system fixed-width font. It turns the
 * edit's own change signals into textEdited and selectionEdited. Text pushed in through setText
 * stays silent, so the host hears only the user's edits. The error position and completion schema
 * are kept, and nothing here reads them.
 */
#include "app/SQLEditorView.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vorn {

SQLEditorView::SQLEditorView(QWidget* parent) : QWidget(parent), edit_(new QPlainTextEdit(this)) {
    edit_->setObjectName(QStringLiteral("sql-editor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_);
    setFontSize(defaultFontSize);
    connect(edit_, &QPlainTextEdit::textChanged, this,
            [this] { emit textEdited(edit_->toPlainText()); });
    // The edit has no separate selection signal; the selection's ends move the cursor, so this one
    // signal covers both.
    connect(edit_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        const QTextCursor cursor = edit_->textCursor();
        // The length is end minus start: selecting characters 4 to 9 reports location 4 and length
        // 5, and a bare cursor reports length 0.
        emit selectionEdited(cursor.selectionStart(),
                             cursor.selectionEnd() - cursor.selectionStart());
    });
}

SQLEditorView::~SQLEditorView() = default;

QString SQLEditorView::text() const {
    return edit_->toPlainText();
}

void SQLEditorView::setText(const QString& text) {
    // Returning early when the text matches keeps the cursor, the selection and the undo history,
    // which setPlainText would reset.
    if (edit_->toPlainText() == text)
        return;
    // The blocker also silences cursorPositionChanged, so setText emits neither textEdited nor
    // selectionEdited.
    const QSignalBlocker blocker(edit_);
    edit_->setPlainText(text);
}

void SQLEditorView::setErrorPosition(std::optional<qint64> position) {
    errorPosition_ = position;
}

void SQLEditorView::setFontSize(double pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    edit_->setFont(font);
}

void SQLEditorView::setCompletionSchema(std::optional<CompletionSchema> schema) {
    schema_ = std::move(schema);
}

} // namespace vorn
