#pragma once

#include "core/TaskOwner.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vorn {

class StructureModel;

// Above a screen that shows a structure model: the text of its last failed load with a Retry
// button that loads it again. Hidden while the last load succeeded or one is running.
class StructureLoadBanner : public QWidget {
    Q_OBJECT
public:
    explicit StructureLoadBanner(StructureModel& model, QWidget* parent = nullptr);

    QString errorText() const;
    QPushButton* retryButton() const { return retry_; }

    // Starts a load of the model, owned by this banner; the model outlives nothing it starts.
    void load();

private:
    void refresh();

    QPointer<StructureModel> model_;
    QLabel* text_;
    QPushButton* retry_;
    TaskOwner tasks_;
};

// The text a screen shows in place of a fact its model has not read yet.
QString notLoadedText(const StructureModel& model);

} // namespace vorn
