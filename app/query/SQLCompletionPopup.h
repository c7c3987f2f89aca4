#pragma once

#include "app/query/CompletionPanel.h"
#include "data/completion/SQLCompletionEngine.h"
#include "data/schema/CompletionSchema.h"

#include <QFont>
#include <QFrame>
#include <QPointer>

#include <optional>

class QKeyEvent;
class QListView;
class QPlainTextEdit;

namespace vorn {

class CompletionListModel;

// Gives the SQL editor its completion list: decides when the list opens, asks the completion
// engine for the items at the caret, shows at most maxItems of them below (or above) the word
// being typed, handles the keys and clicks that move through, accept or dismiss the list, and
// inserts the chosen item's text in place of the word.
class SQLCompletionPopupController : public QObject {
    Q_OBJECT
public:
    static constexpr int rowHeight = 20;
    static constexpr int maxVisibleRows = 10;
    static constexpr int maxItems = 50;
    // Texts longer than this are not completed while typing; Ctrl+Space still works.
    static constexpr qsizetype maxAutomaticLength = 199999;

    explicit SQLCompletionPopupController(QPlainTextEdit* textEdit);
    ~SQLCompletionPopupController() override;

    const std::optional<CompletionSchema>& schema() const { return schema_; }
    void setSchema(std::optional<CompletionSchema> schema);

    // After every user edit: opens, refreshes or hides the list.
    void textDidChange();
    // After every caret or selection move: keeps the list while the caret stays in its word.
    void selectionChanged();
    // Offered every key press of the editor first; true when the list consumed it.
    bool handleKey(const QKeyEvent& event);
    // Whether handleKey would consume the key now: the editor claims these keys before any
    // shortcut of the window, and leaves every other key (Ctrl+Tab among them) to the shortcuts.
    bool consumesKey(const QKeyEvent& event) const;
    // Ctrl+Space: completes at the caret whatever was typed before it.
    void completeExplicitly();
    // Inserts the selected item.
    void accept();
    void hide();

    bool isVisible() const;
    const QList<Completion>& completions() const { return completions_; }
    qsizetype tokenStart() const { return tokenStart_; }
    std::optional<qsizetype> suppressedTokenStart() const { return suppressedTokenStart_; }
    int selectedRow() const;
    // The panel, created on first use.
    CompletionPanel* panel() const { return panel_; }

    // Where the word ending at the cursor begins: back over letters, digits, "_" and "$", and
    // onto a quote that opens it.
    static qsizetype tokenStartIndex(QStringView text, qsizetype cursor);
    static QFont labelFont();
    static QFont detailFont();
    // The panel's size for a list of items.
    static int panelWidth(const QList<Completion>& items);
    static int panelHeight(qsizetype itemCount);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(const QString& text, qsizetype cursor, qsizetype tokenStart);
    void present();
    void ensurePanel();
    void selectRow(int row);

    QPointer<QPlainTextEdit> textEdit_;
    QPointer<CompletionPanel> panel_;
    CompletionListModel* model_ = nullptr;
    std::optional<CompletionSchema> schema_;
    QList<Completion> completions_;
    qsizetype tokenStart_ = 0;
    std::optional<qsizetype> suppressedTokenStart_;
    bool isAccepting_ = false;
    QPointer<QWidget> watchedWindow_;
};

} // namespace vorn
