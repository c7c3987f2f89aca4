/*
 * Shows one result cell in a dialog, allows editing when the context permits, and hands the new
 * value to a callback. The constructor works out the opening text, indenting JSON objects and
 * arrays with the local token-preserving indenter. It then builds the header, the editor, copy
 * buttons for vector columns, the error label, and the NULL and Save controls, which exist only
 * when the cell is editable. save() skips unchanged values and checks JSON and vector text. It
 * passes the text through the column's editor spec when there is one, then calls onSave with the
 * value, or none for NULL, and accepts. Any edit clears the shown error.
 */
#include "app/widgets/CellViewerSheet.h"

#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "data/grid/VectorValue.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <vector>

namespace vorn {

namespace {

// Reads JSON text and writes it again indented with each object's keys sorted, copying every
// token as written: numbers keep their digits (12345678901234567890, 1.10) and strings their
// escapes, and duplicate keys stay, in their order among equals; a round trip through a JSON
// document would change all three.
class JSONIndenter {
public:
    // Keeps a view, not a copy, so the text must outlive the indenter. at_ is never reset, so
    // run() reads the text once.
    explicit JSONIndenter(QStringView text) : text_(text) {}

    // Succeeds only for exactly one value with whitespace around it. Trailing text such as "{} x"
    // gives none, as does a syntax error anywhere.
    std::optional<QString> run() {
        skipSpace();
        std::optional<QString> out = value(0);
        skipSpace();
        if (!out || at_ != text_.size())
            return std::nullopt;
        return out;
    }

private:
    // Bounds the recursion value → object/array → value, so deeply nested input fails instead of
    // using up the stack.
    static constexpr int maxDepth = 512;

    struct Member {
        QString key;     // decoded, for sorting
        QString written; // the key as written, its colon and the indented value
    };

    bool atEnd() const { return at_ >= text_.size(); }
    // Past the end this returns a null QChar, which matches none of the characters tested, so
    // callers compare without checking atEnd first.
    QChar peek() const { return atEnd() ? QChar() : text_[at_]; }
    void skipSpace() {
        while (!atEnd() &&
               (peek() == u' ' || peek() == u'\t' || peek() == u'\n' || peek() == u'\r'))
            ++at_;
    }
    // Example: newline(2) is "\n" followed by four spaces.
    static QString newline(int depth) { return u'\n' + QString(depth * 2, u' '); }

    // depth counts the brackets open around this value and is checked before descending. The first
    // character chooses the token kind.
    std::optional<QString> value(int depth) {
        if (depth > maxDepth || atEnd())
            return std::nullopt;
        const QChar c = peek();
        if (c == u'{')
            return object(depth);
        if (c == u'[')
            return array(depth);
        if (c == u'"')
            return string();
        if (c == u'-' || (c >= u'0' && c <= u'9'))
            return number();
        // The literals match as prefixes. "trueX" consumes "true" and leaves "X", which then fails
        // at the caller's separator or end check.
        for (const QStringView word : {u"true", u"false", u"null"}) {
            if (text_.mid(at_).startsWith(word)) {
                at_ += word.size();
                return word.toString();
            }
        }
        return std::nullopt;
    }

    // After an element: true at a comma (consumed), false at the closing bracket (consumed),
    // nothing on anything else.
    std::optional<bool> separator(QChar close) {
        skipSpace();
        if (peek() == u',') {
            ++at_;
            return true;
        }
        if (peek() != close)
            return std::nullopt;
        ++at_;
        return false;
    }

    // Entered with at_ on '['. Example: "[1,2]" at depth 0 becomes "[\n  1,\n  2\n]".
    std::optional<QString> array(int depth) {
        ++at_;
        skipSpace();
        if (peek() == u']') {
            ++at_;
            return QStringLiteral("[]");
        }
        QString out = QStringLiteral("[");
        while (true) {
            skipSpace();
            const std::optional<QString> element = value(depth + 1);
            if (!element)
                return std::nullopt;
            out += newline(depth + 1) + *element;
            const std::optional<bool> more = separator(u']');
            if (!more)
                return std::nullopt;
            if (!*more)
                break;
            out += u',';
        }
        return out + newline(depth) + u']';
    }

    // Entered with at_ on '{'. Members are collected first and sorted only after the closing
    // brace, each one already indented for depth + 1.
    std::optional<QString> object(int depth) {
        ++at_;
        skipSpace();
        if (peek() == u'}') {
            ++at_;
            return QStringLiteral("{}");
        }
        std::vector<Member> members;
        while (true) {
            skipSpace();
            // Keys must be strings, so a trailing comma before '}' fails here.
            if (peek() != u'"')
                return std::nullopt;
            const std::optional<QString> key = string();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (peek() != u':')
                return std::nullopt;
            ++at_;
            skipSpace();
            const std::optional<QString> element = value(depth + 1);
            if (!element)
                return std::nullopt;
            // Sorting uses the decoded key, while the output keeps the key exactly as written.
            members.push_back({decoded(*key), *key + QStringLiteral(": ") + *element});
            const std::optional<bool> more = separator(u'}');
            if (!more)
                return std::nullopt;
            if (!*more)
                break;
        }
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
        QString out = QStringLiteral("{");
        for (std::size_t i = 0; i < members.size(); ++i) {
            out += newline(depth + 1) + members[i].written;
            if (i + 1 < members.size())
                out += u',';
        }
        return out + newline(depth) + u'}';
    }

    std::optional<QString> string() {
        const qsizetype start = at_++;
        while (!atEnd()) {
            const QChar c = text_[at_++];
            if (c == u'"')
                return text_.mid(start, at_ - start).toString();
            if (c.unicode() < 0x20)
                return std::nullopt;
            if (c != u'\\')
                continue;
            if (atEnd())
                return std::nullopt;
            const QChar escaped = text_[at_++];
            if (escaped == u'u') {
                // Moves at_ past each of the four hex digits, so the outer loop resumes after the
                // escape.
                for (int i = 0; i < 4; ++i, ++at_)
                    if (atEnd() || !isxdigit(text_[at_].toLatin1()))
                        return std::nullopt;
            } else if (!QStringView(u"\"\\/bfnrt").contains(escaped)) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // The text of a string token already checked by string(), quotes removed and escapes read,
    // so that "\u0061" sorts where "a" does.
    static QString decoded(QStringView token) {
        QString out;
        for (qsizetype i = 1; i + 1 < token.size(); ++i) {
            if (token[i] != u'\\') {
                out += token[i];
                continue;
            }
            const QChar escaped = token[++i];
            switch (escaped.unicode()) {
            case u'u':
                out += QChar(char16_t(token.mid(i + 1, 4).toUShort(nullptr, 16)));
                i += 4;
                break;
            case u'b':
                out += u'\b';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            default:
                out += escaped;
                break;
            }
        }
        return out;
    }

    // True only when at least one digit was consumed.
    bool digits() {
        const qsizetype start = at_;
        while (!atEnd() && peek() >= u'0' && peek() <= u'9')
            ++at_;
        return at_ > start;
    }

    // Follows the JSON number grammar: an optional minus, then a lone 0 or a run of digits, then
    // an optional fraction and an optional exponent, each needing a digit. "-" and "1." fail. "01"
    // reads "0", and the "1" then fails at the caller.
    std::optional<QString> number() {
        const qsizetype start = at_;
        if (peek() == u'-')
            ++at_;
        if (peek() == u'0')
            ++at_;
        else if (!digits())
            return std::nullopt;
        if (peek() == u'.') {
            ++at_;
            if (!digits())
                return std::nullopt;
        }
        if (peek() == u'e' || peek() == u'E') {
            ++at_;
            if (peek() == u'+' || peek() == u'-')
                ++at_;
            if (!digits())
                return std::nullopt;
        }
        return text_.mid(start, at_ - start).toString();
    }

    QStringView text_;
    qsizetype at_ = 0;
};

// A label in the caption font of its own font.
QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(captionFont(label->font()));
    return label;
}

// None for a NULL value and for text that does not parse as a vector. No dimension count is
// enforced here.
std::optional<VectorValue> loadedVector(const PGValue& value) {
    if (value.isNull())
        return std::nullopt;
    auto parsed = VectorValue::parse(value.displayText(), std::nullopt);
    if (!parsed)
        return std::nullopt;
    return parsed.value();
}

} // namespace

// Sets only the id, value and column; every other field keeps its default.
CellViewerContext CellViewerContext::readOnly(PGValue value, std::optional<ResultColumn> column) {
    CellViewerContext context;
    context.id = QUuid::createUuid();
    context.value = std::move(value);
    context.column = std::move(column);
    return context;
}

// None unless the text is exactly one valid JSON value.
std::optional<QString> CellViewerSheet::indentedJSON(const QString& text) {
    return JSONIndenter(text).run();
}

// Reads the text between the first '(' and the first ')'. "vector(3)" gives 3, while "vector" and
// "vector(x)" give none.
std::optional<qint64> CellViewerSheet::expectedDimensions(const QString& typeName) {
    const qsizetype open = typeName.indexOf(u'(');
    const qsizetype close = typeName.indexOf(u')');
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    bool ok = false;
    const qint64 count = typeName.mid(open + 1, close - open - 1).toLongLong(&ok);
    return ok ? std::optional<qint64>(count) : std::nullopt;
}

CellViewerSheet::CellViewerSheet(CellViewerContext context,
                                 std::function<void(std::optional<QString>)> onSave,
                                 QWidget* parent)
    : QDialog(parent), context_(std::move(context)), onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("cell-viewer"));
    const std::optional<ResultColumn>& column = context_.column;
    setWindowTitle(column ? column->name : tr("Cell"));

    // The text the editor opens with: the display text, JSON objects and arrays indented.
    initialText_ = context_.value.isNull() ? QString() : context_.value.displayText();
    // Only text that starts with '{' or '[' is reformatted, so JSON scalars stay as they are. JSON
    // that does not parse keeps its original text.
    if (column && column->kind == PGTypeKind::json) {
        const QString trimmed = initialText_.trimmed();
        if (trimmed.startsWith(u'{') || trimmed.startsWith(u'['))
            initialText_ = indentedJSON(initialText_).value_or(initialText_);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* name = new QLabel(column ? column->name : tr("Cell"), this);
    name->setObjectName(QStringLiteral("cell-column"));
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    header->addWidget(name);
    auto* type = captionLabel(column ? column->typeName : QString(), this);
    type->setEnabled(false);
    header->addWidget(type);
    header->addStretch(1);
    const bool isVector = column && column->kind == PGTypeKind::vector;
    // The dimension badge appears only for vector columns whose value parses.
    if (const std::optional<VectorValue> vector =
            isVector ? loadedVector(context_.value) : std::nullopt) {
        auto* badge = captionLabel(tr("%1 dimensions").arg(vector->dimensions()), this);
        badge->setObjectName(QStringLiteral("cell-dimensions"));
        badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 122, 255, 38); "
                                            "border-radius: 8px; padding: 1px 8px; }"));
        header->addWidget(badge);
    }
    layout->addLayout(header);

    // The byte count falls back to 0 when the value gives no bytes.
    if (context_.value.valueCase() == PGValue::Case::unknownBinary) {
        auto* notice = captionLabel(
            tr("Binary value the client cannot decode — hex representation (%1 bytes):")
                .arg(context_.value.toBytes().value_or(QByteArray()).size()),
            this);
        notice->setObjectName(QStringLiteral("cell-binary-notice"));
        notice->setEnabled(false);
        layout->addWidget(notice);
    }

    editor_ = new QPlainTextEdit(initialText_, this);
    editor_->setObjectName(QStringLiteral("cell-editor"));
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setMinimumSize(480, 260);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { showError(std::nullopt); });
    layout->addWidget(editor_, 1);

    // The copy buttons copy the loaded cell value, not the editor text.
    if (isVector) {
        auto* copies = new QHBoxLayout;
        auto* literal = new QPushButton(tr("Copy as PG Literal"), this);
        literal->setObjectName(QStringLiteral("cell-copy-literal"));
        auto* json = new QPushButton(tr("Copy as JSON Array"), this);
        json->setObjectName(QStringLiteral("cell-copy-json"));
        for (QPushButton* button : {literal, json}) {
            // Keeps the copy buttons from becoming the dialog's default button when they take
            // focus.
            button->setAutoDefault(false);
            copies->addWidget(button);
        }
        connect(literal, &QPushButton::clicked, this, &CellViewerSheet::copyAsLiteral);
        connect(json, &QPushButton::clicked, this, &CellViewerSheet::copyAsJSONArray);
        copies->addStretch(1);
        layout->addLayout(copies);
    }

    error_ = captionLabel(QString(), this);
    error_->setObjectName(QStringLiteral("cell-error"));
    error_->setWordWrap(true);
    setTextColor(error_, MarkColor::red);
    error_->hide();
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    // setNull_ and save_ are created only here, so on a read-only sheet they stay null and
    // makeNull/setMakeNull test for that.
    if (isEditable()) {
        setNull_ = new QCheckBox(tr("Set to NULL"), this);
        setNull_->setObjectName(QStringLiteral("cell-set-null"));
        setNull_->setChecked(context_.value.isNull());
        editor_->setEnabled(!setNull_->isChecked());
        // Checking the box disables the editor, and unchecking enables it.
        connect(setNull_, &QCheckBox::toggled, editor_, &QWidget::setDisabled);
        buttons->addWidget(setNull_);
    }
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cell-cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    if (isEditable()) {
        save_ = new QPushButton(tr("Save"), this);
        save_->setObjectName(QStringLiteral("cell-save"));
        save_->setDefault(true);
        connect(save_, &QPushButton::clicked, this, &CellViewerSheet::save);
        buttons->addWidget(save_);
        // Return adds a line in the editor; Ctrl+Return saves from anywhere in the sheet.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
        connect(shortcut, &QShortcut::activated, this, &CellViewerSheet::save);
    }
    layout->addLayout(buttons);
    editor_->setFocus();
}

// Needs an isEditable callback that is set and returns true, and a key snapshot.
bool CellViewerSheet::isEditable() const {
    return context_.isEditable && context_.isEditable() && context_.keySnapshot.has_value();
}

QString CellViewerSheet::initialText() const {
    return initialText_;
}

QString CellViewerSheet::text() const {
    return editor_->toPlainText();
}

void CellViewerSheet::setText(const QString& text) {
    editor_->setPlainText(text);
}

bool CellViewerSheet::makeNull() const {
    return setNull_ && setNull_->isChecked();
}

void CellViewerSheet::setMakeNull(bool on) {
    if (setNull_)
        setNull_->setChecked(on);
}

void CellViewerSheet::showError(std::optional<QString> text) {
    validationError_ = std::move(text);
    error_->setText(validationError_.value_or(QString()));
    error_->setVisible(validationError_.has_value());
}

// The steps run in this order: the unchanged check, NULL, the JSON check, the vector check, then
// the spec commit. Each check that fails shows its error and keeps the sheet open.
void CellViewerSheet::save() {
    if (!isEditable())
        return;
    // Nothing changed: no UPDATE, not even one writing the same value back.
    const bool wasNull = context_.value.isNull();
    // Example: the value was NULL and the box is still checked, so accept without a callback.
    // Likewise a non-NULL value with the box clear and the text equal to initialText_, which for
    // JSON is the indented form.
    if (makeNull() == wasNull && (wasNull || text() == initialText_)) {
        accept();
        return;
    }
    // Setting NULL skips every text check and passes none to the callback.
    if (makeNull()) {
        if (onSave_)
            onSave_(std::nullopt);
        accept();
        return;
    }
    const QString typed = text();
    const std::optional<ResultColumn>& column = context_.column;
    // The indenter serves only as the validity check; the typed text is saved as typed, not
    // indented.
    if (column && column->kind == PGTypeKind::json && !indentedJSON(typed)) {
        showError(tr("Not valid JSON."));
        return;
    }
    if (column && column->kind == PGTypeKind::vector) {
        // The parsed length must equal the n of the column type "vector(n)", when the type name
        // gives one.
        auto parsed = VectorValue::parse(typed, expectedDimensions(column->typeName));
        if (!parsed) {
            showError(tr("Invalid vector: ") + parsed.error().userDescription());
            return;
        }
    }
    std::optional<QString> value = typed;
    // The column's spec can rewrite or reject the typed text, and its error message is shown as
    // given.
    if (context_.spec) {
        CellEditorSpec::Commit committed = context_.spec->commitValue(typed);
        if (!committed) {
            showError(committed.error().message());
            return;
        }
        value = committed.value();
    }
    if (onSave_)
        onSave_(value);
    accept();
}

// Copies the loaded value, so unsaved edits are not copied. A NULL or unparsable value copies
// nothing.
void CellViewerSheet::copyAsLiteral() const {
    if (const std::optional<VectorValue> vector = loadedVector(context_.value))
        QApplication::clipboard()->setText(vector->pgLiteral());
}

// Nothing is copied when the vector gives no JSON array.
void CellViewerSheet::copyAsJSONArray() const {
    if (const std::optional<VectorValue> vector = loadedVector(context_.value))
        if (const std::optional<QString> json = vector->jsonArray())
            QApplication::clipboard()->setText(*json);
}

} // namespace vorn
