#pragma once

#include <QByteArray>
#include <QPicture>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <optional>

namespace vorn {

// The diagram as a PDF or PNG file. The canvas records what it shows as a Picture, cheaply and
// on the GUI thread; everything here after that (drawing, encoding, writing) is safe on any
// thread and is run on a worker.
namespace ERDPictureExport {

enum class Format { pdf, png };

// The scale a PNG is drawn at, in pixels per point.
inline constexpr double pngScale = 2;
// The largest side of an exported bitmap, in pixels, and the most pixels it holds (256 MB of
// RGBA); a larger picture is scaled down.
inline constexpr int maxBitmapSide = 16384;
inline constexpr qint64 maxBitmapPixels = 64LL * 1024 * 1024;

// The diagram recorded as drawing commands, with the box of content points it covers; the box's
// top left corner is the picture's origin.
struct Picture {
    QPicture picture;
    QRectF box;
};

// One page exactly the size of the box, one device unit per point.
std::optional<QByteArray> pdfData(const Picture& picture);
// The box at `scale` pixels per point, lowered so that no side passes maxBitmapSide and the
// whole stays within maxBitmapPixels; `usedScale` receives the scale drawn at.
std::optional<QByteArray> pngData(const Picture& picture, double scale,
                                  double* usedScale = nullptr);

QString extension(Format format);
// The file name a save panel proposes: the base name with "/" and control characters replaced,
// or "diagram", then "." and the extension.
QString proposedFileName(const QVariant& baseName, const QString& extension);

// How an export to a file ended.
struct Outcome {
    bool drawn = false;           // false: nothing could be drawn, and nothing was written
    std::optional<QString> error; // the write failed: the text to show
    double usedScale = pngScale;  // a PNG drawn smaller than asked for to stay within the caps
};
// Draws the picture in the format and writes it to `path` in one step.
Outcome write(const Picture& picture, Format format, const QString& path);
// What the user is told after a PNG had to be drawn at `usedScale`, below pngScale.
QString scaledDownNote(double usedScale);

} // namespace ERDPictureExport
} // namespace vorn
