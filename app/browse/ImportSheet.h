#pragma once

#include "app/browse/CSVImportModel.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vorn {

class DataBrowseModel;

// The Data screen's sheet that loads a CSV file into the browsed table. It shows and asks; its
// CSVImportModel reads the file and runs the import.
class ImportSheet : public QDialog {
    Q_OBJECT
public:
    explicit ImportSheet(DataBrowseModel& browse, QWidget* parent = nullptr);
    ~ImportSheet() override;

    CSVImportModel& model() const { return *model_; }

private:
    void chooseFile();
    void refresh();
    void rebuildMappingGrid();
    void rebuildPreview();

    CSVImportModel* model_ = nullptr; // a child of the sheet

    QLabel* fileName_ = nullptr;
    QWidget* options_ = nullptr;
    QComboBox* delimiterPicker_ = nullptr;
    QComboBox* encodingPicker_ = nullptr;
    QCheckBox* headerToggle_ = nullptr;
    QLineEdit* nullTokenField_ = nullptr;
    QLabel* problemLabel_ = nullptr;
    QWidget* mappingArea_ = nullptr;
    QLabel* mappingCaption_ = nullptr;
    QScrollArea* mappingScroll_ = nullptr;
    QGroupBox* preview_ = nullptr;
    QVBoxLayout* previewLayout_ = nullptr;
    QList<QLabel*> previewLines_;
    QWidget* progressRow_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QScrollArea* messages_ = nullptr;
    QLabel* reportLabel_ = nullptr;
    QPushButton* importButton_ = nullptr;
};

} // namespace vorn
