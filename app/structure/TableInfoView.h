#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace vorn {

class StructureLoadBanner;
class StructureModel;

// The facts of the selected relation in a grouped form: name, kind, owner, size, estimated rows,
// row-level security, partition and comment; a sequence's settings; the key by which the data
// editor identifies rows. Facts the model has not read yet are shown as such, never as "none".
class TableInfoView : public QWidget {
    Q_OBJECT
public:
    explicit TableInfoView(StructureModel& model, QWidget* parent = nullptr);

    // The value shown beside `label`; a null text when the form has no such row.
    QString value(const QString& label) const;
    // The titles of the titled groups, top to bottom.
    QStringList groupTitles() const;

    // "never analyzed" for a negative estimate, else the count in plain digits.
    static QString estimatedRowsText(qint64 estimate);

private:
    void refresh();

    QPointer<StructureModel> model_;
    StructureLoadBanner* banner_;
    QWidget* form_ = nullptr;
    QVBoxLayout* formLayout_;
    QHash<QString, QString> values_;
    QStringList groupTitles_;
};

} // namespace vorn
