#pragma once

#include "app/diagram/ERDPictureExport.h"
#include "app/workspace/ScreenCommandTarget.h"
#include "core/TaskOwner.h"
#include "data/diagram/ERDTableKey.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace vorn {

class ContentUnavailableView;
class ERDCanvasView;
class ERDViewModel;
class SymbolLabel;
class WorkspaceModel;

// The Diagram screen: the workspace's entity-relationship diagram on the canvas, with the
// Layouts menu, Expand All and the Export menu above it, a table search while the diagram is
// empty and a one-line notice banner. The diagram lives in the workspace's model, made here on
// first use; the screen keeps only its search text, dialogs and the dialogs' name field.
class ERDDiagramView : public QWidget, public ScreenCommandTarget {
    Q_OBJECT
public:
    // Above this many tables Expand All asks first.
    static constexpr int expandAllWithoutAsking = 40;
    // The search lists at most this many tables.
    static constexpr int maxSearchResults = 8;

    explicit ERDDiagramView(WorkspaceModel& workspace, QWidget* parent = nullptr);
    ~ERDDiagramView() override;

    // Opens the workspace's diagram (made when missing) with the table on it: the entry of the
    // Relations screen and the sidebar.
    static void showTable(WorkspaceModel& workspace, const ERDTableKey& key);

    ERDViewModel& model() const;
    ERDCanvasView* canvasView() const { return canvasView_; }
    const QString& query() const { return query_; }
    const QString& layoutName() const { return layoutName_; }
    // The open dialogs, while they are open.
    QMessageBox* expandAllDialog() const { return expandAllDialog_; }
    QDialog* saveDialog() const { return saveDialog_; }
    QDialog* renameDialog() const { return renameDialog_; }
    QMessageBox* replaceLayoutDialog() const { return replaceDialog_; }

    // The toolbar's actions.
    void requestExpandAll();
    void openSaveDialog();
    void openRenameDialog();
    void copyDBML();
    void copyMermaid();
    // Opens the save panel for a PDF or PNG of the diagram, proposing the diagram's base name;
    // the picture is taken once a file is chosen, from what the canvas shows then.
    void openExportPanel(ERDPictureExport::Format format);

    // Zoom In, Zoom Out and Actual Size act on this screen's canvas.
    bool perform(ScreenCommand command) override;

signals:
    // A file export chosen in the save panel ended, written or not.
    void exportFinished();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolbar(QVBoxLayout* layout);
    void buildEmptyState();
    void buildBanner();
    void refresh();
    void refreshLayoutsMenu();
    void refreshSearch();
    void placeOverlays();
    void expandAll();
    void schemaRevisionChanged();
    void confirmReplacingLayout(const QString& from, const QString& to);
    QDialog* makeNameDialog(const QString& title, const QString& fieldName,
                            const QString& acceptText, const QString& acceptName,
                            const QString& message);
    // Draws, encodes and writes the file on a worker thread, then tells how it went.
    QCoro::Task<void> saveExport(ERDPictureExport::Picture picture, QString path,
                                 ERDPictureExport::Format format);
    void showExportMessage(QMessageBox::Icon icon, const QString& text);

    QPointer<WorkspaceModel> workspace_;
    QPointer<ERDViewModel> model_;
    int shownRevision_ = 0;

    // View state.
    QString query_;
    QString layoutName_;
    QPointer<QMessageBox> expandAllDialog_;
    QPointer<QDialog> saveDialog_;
    QPointer<QDialog> renameDialog_;
    QPointer<QMessageBox> replaceDialog_;

    QToolButton* layouts_ = nullptr;
    QMenu* layoutsMenu_ = nullptr;
    QToolButton* expandAll_ = nullptr;
    QToolButton* export_ = nullptr;
    QWidget* stage_ = nullptr;
    ERDCanvasView* canvasView_ = nullptr;
    QWidget* empty_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* searchStatus_ = nullptr;
    QFrame* results_ = nullptr;
    QList<QString> shownResults_;
    QFrame* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    int bannerRadius_ = -1;

    // What the banner and the Layouts menu were last built from.
    struct LayoutsMenuState {
        QStringList names;
        std::optional<QString> current;
        bool hasNodes = false;
        bool operator==(const LayoutsMenuState&) const = default;
    };
    std::optional<QString> shownNotice_;
    std::optional<LayoutsMenuState> shownMenu_;
    TaskOwner exportTasks_; // files being written
};

} // namespace vorn
