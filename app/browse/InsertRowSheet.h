#pragma once

#include "core/CatalogRecords.h"
#include "core/TaskOwner.h"
#include "data/browse/MutationSQL.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>

#include <optional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace vorn {

class DataBrowseModel;

// Inserts one row into the browsed table: per column DEFAULT, NULL or a typed value, sent as
// text and cast by the server. Server errors stay in the sheet; success closes it.
class InsertRowSheet : public QDialog {
    Q_OBJECT
public:
    enum class FieldMode { useDefault, null, value };
    struct FieldState {
        FieldMode mode = FieldMode::value;
        QString text;
        bool operator==(const FieldState&) const = default;
    };

    explicit InsertRowSheet(DataBrowseModel& model, QWidget* parent = nullptr);

    static QString label(FieldMode mode); // "DEFAULT", "NULL", "Value"
    static QList<FieldMode> availableModes(const ColumnInfo& column);
    static FieldMode defaultMode(const ColumnInfo& column);

    // The columns a row can be given: the model's columns without generated ones.
    QList<ColumnInfo> insertableColumns() const;
    // The column focused first: the first needing a value, else the first listed.
    std::optional<QString> initialFocus() const;

    FieldMode mode(const QString& column) const;
    void setMode(const QString& column, FieldMode mode);
    QString text(const QString& column) const;
    void setText(const QString& column, const QString& text);
    std::optional<QString> error() const { return error_; }
    bool isInserting() const { return inserting_; }

    // Sends the row; ignored while an earlier insert of this sheet is still running and once
    // one succeeded: a sheet inserts at most one row.
    void insert();

protected:
    // Tab in a value field goes on to the next row's value field, past that row's mode box:
    // what the user types next belongs in a field. Shift+Tab still reaches the mode box.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FieldWidgets {
        QComboBox* mode = nullptr;
        QLineEdit* text = nullptr;
    };
    QCoro::Task<void> runInsert(QList<InsertValue> values);
    void showState();

    QPointer<DataBrowseModel> model_;
    QList<ColumnInfo> columns_;
    QHash<QString, FieldState> fieldStates_;
    QHash<QString, FieldWidgets> widgets_;
    std::optional<QString> error_;
    bool inserting_ = false;
    QList<QLineEdit*> valueFields_; // in row order
    QScrollArea* fieldsScroll_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* insert_ = nullptr;
    TaskOwner tasks_;
};

} // namespace vorn
