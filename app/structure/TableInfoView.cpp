/*
 * Shows a relation's facts as a form of grouped label and value rows, rebuilt from the
 * StructureModel on each changed() signal. refresh() deletes the previous form widget and builds
 * new groups with FormGroup, which adds each row and records its label and value in the view's
 * values_ for value(); titled groups also add their titles to groupTitles_. Facts that only load()
 * reads (total size, policy count, editing key) show notLoadedText until the model has them. A
 * sequence gets an extra group between the facts and the row identity.
 */
#include "app/structure/TableInfoView.h"

#include "app/structure/StructureLoadBanner.h"
#include "app/structure/StructureModel.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorn {

namespace {

QString decimal(qint64 value) {
    return QString::number(value); // C digits: no grouping, "-" for negatives
}

// One group of the form: labelled rows, the value on the trailing side.
class FormGroup {
public:
    // The box is parented to the given widget, which keeps it after this helper goes out of scope;
    // values is the view's own hash, filled as rows are added.
    FormGroup(const QString& title, QWidget* parent, QHash<QString, QString>& values)
        : box_(new QGroupBox(title, parent)), layout_(new QFormLayout(box_)), values_(values) {
        layout_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        layout_->setLabelAlignment(Qt::AlignLeft);
        layout_->setHorizontalSpacing(24);
    }
    QGroupBox* box() const { return box_; }
    void add(const QString& label, const QString& value) {
        auto* text = new QLabel(value, box_);
        // Plain text, so names and comments holding markup characters show as written; selectable
        // and wrapping so long values stay readable and copyable.
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        layout_->addRow(label, text);
        // Keyed by the translated label; a repeated label would replace the earlier value.
        values_.insert(label, value);
    }

private:
    QGroupBox* box_;
    QFormLayout* layout_;
    QHash<QString, QString>& values_;
};

QString editingKeyText(const RowIdentity& identity) {
    // For example, a primary key on id gives "PRIMARY KEY (id)", and unique columns a and b give
    // "UNIQUE NOT NULL (a, b)".
    const QString columns = identity.keyColumns().join(QStringLiteral(", "));
    switch (identity.kind()) {
    case RowIdentity::Kind::primaryKey:
        return QStringLiteral("PRIMARY KEY (%1)").arg(columns);
    case RowIdentity::Kind::uniqueColumns:
        return QStringLiteral("UNIQUE NOT NULL (%1)").arg(columns);
    case RowIdentity::Kind::none:
        break;
    }
    // Kind::none ends here, as does any kind the switch does not list.
    return QObject::tr("none — data is read-only");
}

} // namespace

TableInfoView::TableInfoView(StructureModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("info-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    banner_ = new StructureLoadBanner(model, this);
    layout->addWidget(banner_);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    // Values sit on the trailing side: a bounded form keeps them near their labels on a wide
    // window.
    content->setMaximumWidth(640);
    // The stretch is added first and refresh inserts the form at index 0, so the form sits above
    // the stretch and stays at the top.
    formLayout_ = new QVBoxLayout(content);
    formLayout_->setContentsMargins(20, 16, 20, 16);
    formLayout_->setSpacing(16);
    formLayout_->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    connect(&model, &StructureModel::changed, this, &TableInfoView::refresh);
    refresh();
}

QString TableInfoView::value(const QString& label) const {
    return values_.value(label);
}

QStringList TableInfoView::groupTitles() const {
    return groupTitles_;
}

QString TableInfoView::estimatedRowsText(qint64 estimate) {
    // For example, -1 gives "never analyzed" and 1200 gives "1200".
    return estimate < 0 ? tr("never analyzed") : decimal(estimate);
}

void TableInfoView::refresh() {
    if (!model_)
        return;
    // The form is rebuilt whole: it holds a dozen rows at most.
    delete form_;
    // Both records are emptied along with the old form, which the delete above removes (a no-op
    // the first time, when form_ is null), so value() and groupTitles() report only the new rows.
    values_.clear();
    groupTitles_.clear();
    form_ = new QWidget;
    auto* groups = new QVBoxLayout(form_);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(16);
    // Inserted at index 0, ahead of the stretch.
    formLayout_->insertWidget(0, form_);

    const RelationInfo& r = model_->relation();
    // Before a successful load, facts that depend on load() show notLoadedText rather than a count
    // or "none".
    const bool loaded = model_->isLoaded();
    // Untitled, so it is not listed in groupTitles_.
    FormGroup facts(QString(), form_, values_);
    facts.add(tr("Schema"), r.schema);
    facts.add(tr("Name"), r.name);
    facts.add(tr("Kind"), label(r.kind));
    facts.add(tr("Owner"), r.owner);
    facts.add(tr("Estimated Rows"), estimatedRowsText(r.estimatedRowCount));
    // The total size is present only once load() has read it.
    facts.add(tr("Total Size"),
              r.totalSizeBytes ? byteCountText(*r.totalSizeBytes) : notLoadedText(*model_));
    // With policies loaded, three of them give "enabled — 3 policies".
    if (r.hasRowLevelSecurity)
        facts.add(tr("Row-Level Security"),
                  loaded ? tr("enabled — %1 policies").arg(decimal(model_->policies().size()))
                         : tr("enabled — policies %1").arg(notLoadedText(*model_)));
    if (r.isPartition)
        facts.add(tr("Partition"), tr("yes"));
    if (r.comment)
        facts.add(tr("Comment"), *r.comment);
    groups->addWidget(facts.box());

    // Only a relation with sequence detail gets this group, which is listed before Row Identity.
    if (const std::optional<SequenceDetail>& s = model_->sequenceDetail()) {
        FormGroup sequence(tr("Sequence"), form_, values_);
        sequence.add(tr("Last Value"), s->lastValue ? decimal(*s->lastValue) : tr("not used yet"));
        sequence.add(tr("Start"), decimal(s->startValue));
        sequence.add(tr("Increment"), decimal(s->increment));
        // For example, a minimum of 1 and a maximum of 100 give "1 … 100".
        sequence.add(tr("Range"),
                     decimal(s->minValue) + QStringLiteral(" … ") + decimal(s->maxValue));
        sequence.add(tr("Cycles"), s->cycles ? tr("yes") : tr("no"));
        groups->addWidget(sequence.box());
        groupTitles_ << sequence.box()->title();
    }

    // Always the last group.
    FormGroup identity(tr("Row Identity"), form_, values_);
    identity.add(tr("Editing Key"),
                 loaded ? editingKeyText(model_->rowIdentity()) : notLoadedText(*model_));
    groups->addWidget(identity.box());
    groupTitles_ << identity.box()->title();
}

} // namespace vorn
