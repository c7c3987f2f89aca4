#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace vorn {

// The application-wide notification centre: menu commands and screens post a name, with an
// optional object, and whichever view cares (the focused SQL editor, the diagram canvas)
// listens for it. Posting and listening happen on the GUI thread.
class NotificationHub : public QObject {
    Q_OBJECT
public:
    static inline const QString toggleComment = QStringLiteral("vorn.toggleComment");
    static inline const QString erdZoomIn = QStringLiteral("vorn.erd.zoomIn");
    static inline const QString erdZoomOut = QStringLiteral("vorn.erd.zoomOut");
    static inline const QString erdZoomReset = QStringLiteral("vorn.erd.zoomReset");
    // No object: the canvas fits the diagram at the end of its next update.
    static inline const QString erdZoomToFit = QStringLiteral("vorn.erd.zoomToFit");
    // Object: the export base name (a QString) the save panel proposes.
    static inline const QString erdExportPDF = QStringLiteral("vorn.erd.exportPDF");
    static inline const QString erdExportPNG = QStringLiteral("vorn.erd.exportPNG");

    // The one hub of the process.
    static NotificationHub& instance();

    void post(const QString& name, const QVariant& object = {}) { emit posted(name, object); }

signals:
    void posted(const QString& name, const QVariant& object);

private:
    NotificationHub() = default;
};

} // namespace vorn
