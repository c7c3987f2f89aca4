#pragma once

#include <QObject>
#include <QString>

namespace vorn {

// The application-wide notification centre: menu commands post a name, and whichever view
// cares (the focused SQL editor, the diagram canvas) listens for it. Posting and listening
// happen on the GUI thread.
class NotificationHub : public QObject {
    Q_OBJECT
public:
    static inline const QString toggleComment = QStringLiteral("vorn.toggleComment");
    static inline const QString erdZoomIn = QStringLiteral("vorn.erd.zoomIn");
    static inline const QString erdZoomOut = QStringLiteral("vorn.erd.zoomOut");
    static inline const QString erdZoomReset = QStringLiteral("vorn.erd.zoomReset");
    static inline const QString erdZoomToFit = QStringLiteral("vorn.erd.zoomToFit");
    static inline const QString erdExportPDF = QStringLiteral("vorn.erd.exportPDF");
    static inline const QString erdExportPNG = QStringLiteral("vorn.erd.exportPNG");

    // The one hub of the process.
    static NotificationHub& instance();

    void post(const QString& name) { emit posted(name); }

signals:
    void posted(const QString& name);

private:
    NotificationHub() = default;
};

} // namespace vorn
