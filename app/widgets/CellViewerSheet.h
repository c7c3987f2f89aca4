#pragma once

#include "core/PGValue.h"
#include "core/QueryResult.h"
#include "data/grid/CellEditorSpec.h"
#include "data/sql/RowIdentity.h"

#include <QDialog>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vorn {

// One cell for the cell viewer. From the Data screen it carries the row's key and asks the screen
// whether the table can still be edited, so the viewer can save; the read-only form (any other
// grid) has neither.
struct CellViewerContext {
    QUuid id;
    // Whether the cell's table can be edited now; none: never.
    std::function<bool()> isEditable;
    int columnIndex = 0;
    std::optional<RowKeyValues> keySnapshot; // empty map: no row identity; absent: row gone
    PGValue value;
    std::optional<CellEditorSpec> spec;
    std::optional<ResultColumn> column;

    // A value shown for reading only, with no model behind it.
    static CellViewerContext readOnly(PGValue value, std::optional<ResultColumn> column);
};

// Shows one value in full: JSON indented, vectors with their dimension count and copy actions,
// undecodable bytes as hex. Editable when the context has an editable model and a row key; then
// "Save" validates and hands the new text (absent: NULL) to onSave.
class CellViewerSheet : public QDialog {
    Q_OBJECT
public:
    CellViewerSheet(CellViewerContext context, std::function<void(std::optional<QString>)> onSave,
                    QWidget* parent = nullptr);

    bool isEditable() const;
    // The JSON text re-indented two spaces a level, with keys, their order, duplicates, strings
    // and number tokens exactly as written; absent when the text is not JSON. A scalar is JSON.
    static std::optional<QString> indentedJSON(const QString& text);
    // The count in a type name such as vector(1536); absent without a usable one.
    static std::optional<qint64> expectedDimensions(const QString& typeName);

    // The text the editor opens with.
    QString initialText() const;
    QString text() const;
    void setText(const QString& text);
    bool makeNull() const;
    void setMakeNull(bool on);
    std::optional<QString> validationError() const { return validationError_; }

    // Validates and saves; an unchanged value closes without saving.
    void save();
    void copyAsLiteral() const;
    void copyAsJSONArray() const;

private:
    void showError(std::optional<QString> text);

    CellViewerContext context_;
    std::function<void(std::optional<QString>)> onSave_;
    QString initialText_;
    std::optional<QString> validationError_;
    QPlainTextEdit* editor_ = nullptr;
    QCheckBox* setNull_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace vorn
