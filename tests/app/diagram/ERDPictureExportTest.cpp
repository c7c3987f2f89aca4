/*
 * Exercises ERDPictureExport on pictures taken from an ERDCanvas. The png helper asks the canvas
 * for its picture and encodes it at scale 2, passing back the scale actually used. PDF output goes
 * through pdfData and write, and the written file is checked with the external pdfinfo command. A
 * fixture places one card in a 400 × 300 box to check pixel and page sizes. A thousand-card layout
 * checks the cap on bitmap sides, and a table of cases checks proposedFileName.
 */
#include "app/diagram/ERDPictureExport.h"
#include "app/diagram/ERDCanvas.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

ERDTableKey key(const QString& name) {
    return ERDTableKey(QStringLiteral("public"), name);
}

// Columns are named c0, c1, … with type integer. c0 and c1 carry the two key flags, so a node with
// two or more columns shows both badges.
ERDGraph::Node node(const QString& name, int columns) {
    ERDGraph::Node n{key(name), {}};
    for (int i = 0; i < columns; ++i)
        n.columns.append({QStringLiteral("c%1").arg(i), QStringLiteral("integer"), i == 0, i == 1});
    return n;
}

// The canvas's picture as a PNG at twice the point size.
std::optional<QByteArray> png(const ERDCanvas& canvas, double* used = nullptr) {
    // When exportPicture yields no picture, the helper returns nullopt without calling pngData.
    const auto picture = canvas.exportPicture();
    // used is an out-parameter: pngData writes the scale it actually applied there, which can be
    // below the 2 asked for.
    return picture ? ERDPictureExport::pngData(*picture, 2, used) : std::nullopt;
}

// One card of 352 × 252 at (24, 24): with the margin, the box is (0, 0, 400, 300).
class CanvasExport : public ::testing::Test {
protected:
    void SetUp() override {
        ERDGraph graph;
        graph.nodes = {node(QStringLiteral("orders"), 5)};
        ERDLayout layout;
        // A frame of 352 × 252 at (24, 24), plus a margin of 24 on each side, gives the 400 × 300
        // box: 24 + 352 + 24 = 400 and 24 + 252 + 24 = 300.
        layout.nodes[key(QStringLiteral("orders"))] = {ERDRect(24, 24, 352, 252), false};
        canvas.setGraph(graph);
        canvas.setLayout(layout);
        // render runs after the graph and layout are set and before any picture is requested.
        canvas.render();
    }
    ERDCanvas canvas;
};

} // namespace

TEST_F(CanvasExport, PictureSizesFollowTheBox) {
    double used = 0;
    const auto encoded = png(canvas, &used);
    ASSERT_TRUE(encoded.has_value());
    const QImage image = QImage::fromData(*encoded, "PNG");
    // Scale 2 turns the 400 × 300 box into 800 × 600 pixels. used equal to 2 shows no reduction
    // was needed.
    EXPECT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(used, 2);
    // The card's header band is tinted, the margin is plain background.
    EXPECT_NE(image.pixelColor(400, 60), image.pixelColor(10, 10));

    const auto picture = canvas.exportPicture();
    ASSERT_TRUE(picture.has_value());
    ASSERT_TRUE(ERDPictureExport::pdfData(*picture).has_value());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.pdf"));
    // write reports separately whether the picture was drawn and any error from writing the file.
    const ERDPictureExport::Outcome written =
        ERDPictureExport::write(*picture, ERDPictureExport::Format::pdf, path);
    ASSERT_TRUE(written.drawn);
    ASSERT_EQ(written.error, std::nullopt);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    // pdfinfo must be installed; the test waits up to 20 seconds for it.
    ASSERT_TRUE(info.waitForFinished(20000)) << "pdfinfo (poppler-utils) is needed";
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    // The PDF page is the box at scale 1 in points, 400 × 300, on a single page.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("Page size:\\s+400 x 300 pts"))))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));
}

TEST(CanvasExportLimits, AThousandTableLayoutIsScaledDownToTheBitmapCap) {
    ERDCanvas canvas;
    ERDGraph graph;
    ERDLayout layout;
    // Cards are 200 wide every 240 units, so the box is 24 + 239 960 + 24 = 240 008 wide. At scale
    // 2 that far exceeds maxBitmapSide.
    for (int i = 0; i < 1000; ++i) {
        graph.nodes.append(node(QStringLiteral("t%1").arg(i), 2));
        layout.nodes[graph.nodes.last().key] = {ERDRect(i * 240, 0, 200, 70), false};
    }
    canvas.setGraph(graph);
    canvas.setLayout(layout);
    canvas.render();
    double used = 0;
    const auto encoded = png(canvas, &used);
    ASSERT_TRUE(encoded.has_value());
    const QImage image = QImage::fromData(*encoded, "PNG");
    // The scale is reduced so the width lands on the cap, with one pixel allowed for rounding.
    EXPECT_LE(image.width(), ERDPictureExport::maxBitmapSide);
    EXPECT_GE(image.width(), ERDPictureExport::maxBitmapSide - 1);
    EXPECT_LT(used, 2);
    // The height follows the same reduced scale: (70 + 48) × used within one pixel, where 48 is
    // the two margins of 24.
    EXPECT_NEAR(image.height(), (70 + 48) * used, 1);
}

TEST(CanvasExportNames, ProposedNamesAreSafeFileNames) {
    const struct {
        QVariant base;
        QString extension;
        QString expected;
    } cases[] = {
        {QVariant(), QStringLiteral("pdf"), QStringLiteral("diagram.pdf")},
        {QVariant(42), QStringLiteral("png"), QStringLiteral("diagram.png")},
        {QVariant(QString()), QStringLiteral("png"), QStringLiteral("diagram.png")},
        {QVariant(QStringLiteral("shop – main")), QStringLiteral("png"),
         QStringLiteral("shop – main.png")},
        {QVariant(QStringLiteral("../etc/x\ny\t")), QStringLiteral("pdf"),
         QStringLiteral(".._etc_x_y_.pdf")},
    };
    // From the cases: a non-string or empty base gives "diagram". A slash, newline or tab becomes
    // an underscore, while dots, spaces and the en dash are kept.
    for (const auto& c : cases)
        EXPECT_EQ(ERDPictureExport::proposedFileName(c.base, c.extension), c.expected)
            << c.base.toString().toStdString();
}
