#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vorn {

class VectorQueryModel;
class WorkspaceModel;

// The modal sheet that builds a nearest-neighbour query over a vector column of one table. It
// shows and asks; its VectorQueryModel reads the chosen table, embeds search text and writes or
// runs the statement. Insert closes the sheet at once, Run once the result is in the tab.
class VectorQueryBuilderSheet : public QDialog {
    Q_OBJECT
public:
    explicit VectorQueryBuilderSheet(WorkspaceModel& workspace, QWidget* parent = nullptr);
    ~VectorQueryBuilderSheet() override;

    VectorQueryModel& model() const { return *model_; }

    QComboBox* tablePicker() const { return tablePicker_; }
    QComboBox* columnPicker() const { return columnPicker_; }
    QComboBox* metricPicker() const { return metricPicker_; }
    QLineEdit* searchField() const { return searchField_; }
    QPushButton* embedButton() const { return embedButton_; }
    QPlainTextEdit* vectorInput() const { return vectorInput_; }
    QLineEdit* limitField() const { return limitField_; }
    QPushButton* insertButton() const { return insertButton_; }
    QPushButton* runButton() const { return runButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    VectorQueryModel* model_ = nullptr; // a child of the sheet
    bool refreshing_ = false;

    QLabel* extensionLine_ = nullptr;
    QComboBox* tablePicker_ = nullptr;
    QLabel* columnLabel_ = nullptr;
    QComboBox* columnPicker_ = nullptr;
    QWidget* modelRows_ = nullptr;
    QComboBox* metricPicker_ = nullptr;
    QWidget* searchRow_ = nullptr;
    QLabel* searchLabel_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QPushButton* embedButton_ = nullptr;
    QProgressBar* embedProgress_ = nullptr;
    QLabel* embedErrorLabel_ = nullptr;
    QPlainTextEdit* vectorInput_ = nullptr;
    QLabel* dimensionHint_ = nullptr;
    QLineEdit* limitField_ = nullptr;
    QWidget* indexNoteRow_ = nullptr;
    QLabel* indexNote_ = nullptr;
    QGroupBox* sqlBox_ = nullptr;
    QLabel* sqlPreview_ = nullptr;
    QLabel* validationError_ = nullptr;
    QPushButton* insertButton_ = nullptr;
    QPushButton* runButton_ = nullptr;
};

} // namespace vorn
