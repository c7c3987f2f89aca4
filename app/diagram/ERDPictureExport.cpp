/*
 * Turns a recorded diagram Picture into PDF or PNG bytes and writes them to a file. write picks
 * pdfData or pngData by format, then hands the bytes to AtomicFile::write. The Outcome it returns
 * says whether anything was drawn, gives the text of any write error and, for a PNG, the scale
 * actually drawn at, which scaledDownNote turns into a message. proposedFileName and
 * cleanedBaseName build the name a save panel offers.
 */
#include "app/diagram/ERDPictureExport.h"

#include "security/AtomicFile.h"

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace vorn::ERDPictureExport {

namespace {

// Swaps slashes, control characters and Unicode line or paragraph separators for "_", then trims
// whitespace at both ends; for example " sales/2\t" becomes " sales_2_" and is trimmed to
// "sales_2_".
QString cleanedBaseName(const QString& name) {
    QString cleaned;
    cleaned.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            cleaned += QLatin1Char('_');
        else
            cleaned += c;
    }
    return cleaned.trimmed();
}

} // namespace

std::optional<QByteArray> pdfData(const Picture& picture) {
    QByteArray bytes;
    {
        // The buffer, writer and painter live in this inner block, so all three are closed before
        // bytes is checked and returned.
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly))
            return std::nullopt;
        QPdfWriter writer(&buffer);
        // One device unit per point: the page is exactly the box.
        writer.setResolution(72);
        writer.setPageSize(
            QPageSize(picture.box.size(), QPageSize::Point, QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setCreator(QString());
        QPainter painter;
        if (!painter.begin(&writer))
            return std::nullopt;
        painter.drawPicture(0, 0, picture.picture);
        painter.end();
    }
    // A PDF that produced no bytes counts as nothing drawn.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> pngData(const Picture& picture, double scale, double* usedScale) {
    const QRectF& box = picture.box;
    if (scale <= 0 || box.isEmpty())
        return std::nullopt;
    // A huge diagram is drawn smaller rather than asking for gigabytes of bitmap.
    double s = scale;
    // Each cap can only lower the scale. For a 10000 × 5000 point box at scale 2, the side caps
    // give 1.638 and 3.277, and the pixel cap gives sqrt(67108864 / 50000000) ≈ 1.159, so the
    // image is about 11585 × 5792 pixels.
    s = std::min(s, maxBitmapSide / box.width());
    s = std::min(s, maxBitmapSide / box.height());
    s = std::min(s, std::sqrt(double(maxBitmapPixels) / (box.width() * box.height())));
    // Truncating to int rounds down, so the caps are never passed. A box only a fraction of a
    // pixel wide becomes 0 and is rejected.
    const int pixelWidth = int(box.width() * s);
    const int pixelHeight = int(box.height() * s);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return std::nullopt;
    QImage image(pixelWidth, pixelHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    // The image starts fully transparent, so areas the picture does not paint stay see-through in
    // the PNG.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.scale(s, s);
        painter.drawPicture(0, 0, picture.picture);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    // The used scale is reported only on success.
    if (usedScale)
        *usedScale = s;
    return bytes;
}

QString extension(Format format) {
    return format == Format::pdf ? QStringLiteral("pdf") : QStringLiteral("png");
}

QString proposedFileName(const QVariant& baseName, const QString& extension) {
    QString name =
        baseName.typeId() == QMetaType::QString ? cleanedBaseName(baseName.toString()) : QString();
    if (name.isEmpty())
        name = QStringLiteral("diagram");
    return extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
}

Outcome write(const Picture& picture, Format format, const QString& path) {
    Outcome outcome;
    const std::optional<QByteArray> data =
        format == Format::pdf ? pdfData(picture) : pngData(picture, pngScale, &outcome.usedScale);
    if (!data)
        return outcome;
    // drawn turns true before the write, so a failed write gives drawn true together with an error
    // text.
    outcome.drawn = true;
    if (const auto error = AtomicFile::write(path, *data))
        outcome.error = error->userDescription();
    return outcome;
}

QString scaledDownNote(double usedScale) {
    // The percentage is measured against pngScale: a used scale of 1.159 reports 58 %. The third
    // number is maxBitmapPixels / (1024 * 1024), which is 64.
    return QStringLiteral("The diagram was exported at %1 % of the usual size: at full size the "
                          "picture would exceed %2 pixels a side or %3 million pixels.")
        .arg(qRound(usedScale / pngScale * 100))
        .arg(maxBitmapSide)
        .arg(maxBitmapPixels / (1024 * 1024));
}

} // namespace vorn::ERDPictureExport
