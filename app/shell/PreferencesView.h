#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace vorn {

class AppModel;

// The content of the Preferences window: one form of titled sections over the application-wide
// preferences. Every control writes its setting at once; there is no Apply or Cancel. Closing
// and reopening the window shows the stored values again.
class PreferencesView : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 480;
    static constexpr int minimumFontSize = 10;
    static constexpr int maximumFontSize = 20;
    static inline const QList<int> pageSizes{100, 500, 1000, 5000};

    explicit PreferencesView(AppModel& app, QWidget* parent = nullptr);

    // Adds a titled section before the "MCP Server" section (where the assistant's and the
    // search service's settings go). The view takes the content.
    QGroupBox* insertSection(const QString& title, QWidget* content);

    // Shows the stored values again (the window reopens on what is saved, not what it showed).
    void reload();

    // "Font size: 13 pt" for a stored size; a size that is no finite number shows the default.
    static QString fontSizeLabel(double points);

    QCheckBox* editPreviewToggle() const { return editPreview_; }
    QCheckBox* flattenSidebarToggle() const { return flattenSidebar_; }
    QComboBox* pageSizePicker() const { return pageSize_; }
    QSlider* fontSizeSlider() const { return fontSize_; }
    QLabel* fontSizeText() const { return fontSizeText_; }
    QCheckBox* mcpMasterToggle() const { return mcpMaster_; }
    QCheckBox* analyticsToggle() const { return analytics_; }
    QCheckBox* crashReportingToggle() const { return crashReporting_; }

private:
    static QGroupBox* section(const QString& title, QWidget* content);
    QGroupBox* addSection(const QString& title, QWidget* content);

    AppModel& app_;
    QVBoxLayout* sections_ = nullptr;
    QGroupBox* mcpSection_ = nullptr;
    QCheckBox* editPreview_ = nullptr;
    QCheckBox* flattenSidebar_ = nullptr;
    QComboBox* pageSize_ = nullptr;
    QSlider* fontSize_ = nullptr;
    QLabel* fontSizeText_ = nullptr;
    QCheckBox* mcpMaster_ = nullptr;
    QCheckBox* analytics_ = nullptr;
    QCheckBox* crashReporting_ = nullptr;
};

} // namespace vorn
