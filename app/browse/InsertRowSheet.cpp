/*
 * Builds a dialog with one row per non-generated column of the browsed table, each a mode box
 * (DEFAULT, NULL, Value) and a text field. User edits go through setMode and setText into
 * fieldStates_, and showState repaints every widget from that hash plus the error and inserting
 * flags, so the widgets hold no state of their own. A column with no entry in fieldStates_ falls
 * back to defaultMode. insert turns each column's mode into an InsertValue list, and runInsert
 * awaits the model's insertRow, closing the sheet on success or showing the described error and
 * allowing another try.
 */
#include "app/browse/InsertRowSheet.h"

#include "app/browse/DataBrowseModel.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace vorn {

QString InsertRowSheet::label(FieldMode mode) {
    switch (mode) {
    case FieldMode::useDefault:
        return QStringLiteral("DEFAULT");
    case FieldMode::null:
        return QStringLiteral("NULL");
    case FieldMode::value:
        break;
    }
    return QStringLiteral("Value");
}

// DEFAULT is offered when the server can fill the column itself: a default expression, an
// identity, or a nullable column. Value is always offered, and always last. A NOT NULL column with
// no default and no identity gets only Value; a nullable column with a default gets all three.
QList<InsertRowSheet::FieldMode> InsertRowSheet::availableModes(const ColumnInfo& column) {
    QList<FieldMode> modes;
    if (column.defaultExpression || column.isIdentity || column.isNullable)
        modes << FieldMode::useDefault;
    if (column.isNullable)
        modes << FieldMode::null;
    modes << FieldMode::value;
    return modes;
}

// Picks DEFAULT whenever availableModes offers it, else Value, so this is always the mode box's
// first item.
InsertRowSheet::FieldMode InsertRowSheet::defaultMode(const ColumnInfo& column) {
    return column.defaultExpression || column.isIdentity || column.isNullable
               ? FieldMode::useDefault
               : FieldMode::value;
}

InsertRowSheet::InsertRowSheet(DataBrowseModel& model, QWidget* parent)
    : QDialog(parent), model_(&model) {
    setObjectName(QStringLiteral("insert-row-sheet"));
    for (const ColumnInfo& column : model.columns())
        if (!column.isGenerated)
            columns_ << column;
    const QString title = tr("Insert Row into ") + model.relation().name;
    setWindowTitle(title);
    setMinimumSize(640, 360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("insert-title"));
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    heading->setContentsMargins(16, 16, 16, 16);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    fieldsScroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* fields = new QWidget(scroll);
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    int row = 0;
    for (const ColumnInfo& column : std::as_const(columns_)) {
        auto* name = new QLabel(fields);
        name->setFont(mono);
        // Long names are cut in the middle to 220 pixels; the tooltip carries the column's type.
        name->setText(QFontMetrics(mono).elidedText(column.name, Qt::ElideMiddle, 220));
        name->setToolTip(column.typeName);
        grid->addWidget(name, row, 0, Qt::AlignLeft);

        FieldWidgets widgets;
        widgets.mode = new QComboBox(fields);
        widgets.mode->setObjectName(QStringLiteral("insert-mode-") + column.name);
        for (FieldMode mode : availableModes(column))
            widgets.mode->addItem(label(mode), int(mode));
        grid->addWidget(widgets.mode, row, 1, Qt::AlignLeft);

        widgets.text = new QLineEdit(fields);
        widgets.text->setObjectName(QStringLiteral("insert-field-") + column.name);
        widgets.text->setFont(mono);
        widgets.text->setPlaceholderText(column.typeName);
        widgets.text->setFixedWidth(300);
        grid->addWidget(widgets.text, row, 2, Qt::AlignLeft);

        const QString key = column.name;
        // activated and textEdited fire only on user action, not when showState sets the widgets,
        // so repainting never feeds back into setMode or setText.
        connect(widgets.mode, &QComboBox::activated, this, [this, key, box = widgets.mode] {
            setMode(key, FieldMode(box->currentData().toInt()));
        });
        connect(widgets.text, &QLineEdit::textEdited, this,
                [this, key](const QString& text) { setText(key, text); });
        connect(widgets.text, &QLineEdit::returnPressed, this, &InsertRowSheet::insert);
        widgets.text->installEventFilter(this);
        // Each row's mode box, then its field: Shift+Tab from a field reaches its mode box.
        QWidget* previous = valueFields_.isEmpty() ? nullptr : valueFields_.last();
        if (previous)
            setTabOrder(previous, widgets.mode);
        setTabOrder(widgets.mode, widgets.text);
        valueFields_.append(widgets.text);
        widgets_.insert(key, widgets);
        ++row;
    }
    // The empty stretching column and row keep the fields packed at the top left.
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(row, 1);
    scroll->setWidget(fields);
    layout->addWidget(scroll, 1);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("insert-error"));
    errorLabel_->setFont(captionFont(errorLabel_->font()));
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setContentsMargins(16, 0, 16, 0);
    setTextColor(errorLabel_, MarkColor::red);
    layout->addWidget(errorLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("insert-cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    insert_ = new QPushButton(tr("Insert"), this);
    insert_->setObjectName(QStringLiteral("insert-confirm"));
    insert_->setDefault(true);
    connect(insert_, &QPushButton::clicked, this, &InsertRowSheet::insert);
    buttons->addWidget(insert_);
    layout->addLayout(buttons);

    showState();
    // Focus once the sheet is on screen, so the first field's editor takes it.
    QTimer::singleShot(50, this, [this] {
        if (const std::optional<QString> focus = initialFocus())
            widgets_.value(*focus).text->setFocus();
    });
}

bool InsertRowSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // A watched object that is not one of the value fields gives -1 and falls through to the
    // default handling.
    const qsizetype row = valueFields_.indexOf(qobject_cast<QLineEdit*>(watched));
    // Only a plain Tab is taken over; the keypad flag is ignored. Shift+Tab carries a Shift
    // modifier and so keeps the normal tab order.
    if (key->key() != Qt::Key_Tab || (key->modifiers() & ~Qt::KeypadModifier) || row < 0)
        return QDialog::eventFilter(watched, event);
    // A NULL row's field takes no text: it is passed over. After the last field Tab goes on to
    // the buttons as usual.
    for (qsizetype next = row + 1; next < valueFields_.size(); ++next) {
        QLineEdit* field = valueFields_[next];
        if (!field->isEnabled())
            continue;
        field->setFocus(Qt::TabFocusReason);
        fieldsScroll_->ensureWidgetVisible(field);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

QList<ColumnInfo> InsertRowSheet::insertableColumns() const {
    return columns_;
}

std::optional<QString> InsertRowSheet::initialFocus() const {
    // The first column with no default, no identity and no NULL allowed: for an identity id
    // followed by a NOT NULL name, focus goes to name.
    for (const ColumnInfo& column : columns_)
        if (defaultMode(column) == FieldMode::value)
            return column.name;
    if (!columns_.isEmpty())
        return columns_.first().name;
    return std::nullopt;
}

InsertRowSheet::FieldMode InsertRowSheet::mode(const QString& column) const {
    // An explicit choice wins; a column never touched falls back to its defaultMode, and an
    // unknown name to Value.
    if (auto found = fieldStates_.constFind(column); found != fieldStates_.cend())
        return found->mode;
    for (const ColumnInfo& info : columns_)
        if (info.name == column)
            return defaultMode(info);
    return FieldMode::value;
}

void InsertRowSheet::setMode(const QString& column, FieldMode mode) {
    // Keeps the typed text across mode changes, so switching to NULL and back to Value still shows
    // it.
    FieldState state{this->mode(column), text(column)};
    state.mode = mode;
    fieldStates_.insert(column, state);
    showState();
}

QString InsertRowSheet::text(const QString& column) const {
    return fieldStates_.value(column).text;
}

void InsertRowSheet::setText(const QString& column, const QString& text) {
    FieldState state{mode(column), text};
    // Typing into a DEFAULT field means a value; emptying a field never switches back.
    if (state.mode == FieldMode::useDefault && !text.isEmpty())
        state.mode = FieldMode::value;
    fieldStates_.insert(column, state);
    showState();
}

void InsertRowSheet::showState() {
    for (auto it = widgets_.cbegin(); it != widgets_.cend(); ++it) {
        const FieldMode shown = mode(it.key());
        QComboBox* box = it->mode;
        box->setCurrentIndex(box->findData(int(shown)));
        // Writing the same text back would reset the cursor of the field being typed in, so it is
        // written only when it differs.
        if (it->text->text() != text(it.key()))
            it->text->setText(text(it.key()));
        // A NULL field is disabled, which is also why eventFilter's Tab passes over it.
        it->text->setEnabled(shown != FieldMode::null);
    }
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    insert_->setEnabled(!inserting_);
}

void InsertRowSheet::insert() {
    // One row per press: a second Return while the first insert runs adds nothing.
    if (inserting_ || !model_)
        return;
    QList<InsertValue> values;
    for (const ColumnInfo& column : std::as_const(columns_)) {
        // DEFAULT columns are left out of the list, so the server fills them.
        switch (mode(column.name)) {
        case FieldMode::useDefault:
            break;
        case FieldMode::null:
            values.append({column.name, column.typeName, PGValue::null()});
            break;
        case FieldMode::value:
            // Every value goes as text with the column's type name, empty text included: an empty
            // Value field sends an empty string, not NULL.
            values.append({column.name, column.typeName, PGValue::string(text(column.name))});
            break;
        }
    }
    // tasks_ holds the running coroutine for the sheet.
    tasks_.start(runInsert(std::move(values)));
}

QCoro::Task<void> InsertRowSheet::runInsert(QList<InsertValue> values) {
    // The sheet or the model may be destroyed while insertRow is awaited; these guards are checked
    // afterwards.
    QPointer<InsertRowSheet> self(this);
    QPointer<DataBrowseModel> model = model_;
    // Set before the await so that insert refuses any further press while this one runs.
    inserting_ = true;
    showState();
    SessionResult<Done> result = co_await model->insertRow(std::move(values));
    if (!self)
        co_return; // closed meanwhile: the insert still ran, and the model shows it
    if (result) {
        // The sheet stays refusing: a Return that comes before it is gone (one queued, or one
        // pressed while an insert that finished at once was closing it) must not add the row
        // again.
        accept();
        co_return;
    }
    // Only a failure clears the flag, so the user can fix the values and press Insert again.
    inserting_ = false;
    error_ = WorkspaceModel::describe(result.error());
    showState();
}

} // namespace vorn
