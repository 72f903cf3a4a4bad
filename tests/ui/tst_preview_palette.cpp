/*
 * Checks the preview's colours and two result icons by measured contrast, not by eye. The contrast
 * function is first checked against known ratios, because the later tests take their verdict from
 * it. The palette is then held against the background found in the theme's stylesheet text, and a
 * live panel must recolour a row it already shows when its palette turns dark. The icon test
 * renders each icon and scans its pixels for the weakest contrast.
 */
#include "support/project_fixture.h"
#include "ui/change_preview_panel.h"
#include "ui/preview_palette.h"
#include "ui/results_panel.h"
#include "widgets/resource_lookup.h"
#include "ui/theme_stylesheets.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QStandardItemModel>
#include <QTest>

// The preview's text colours, computed from the themes' own values: every one readable
// on its theme's preview background, and still of its own hue.
class TestPreviewPalette : public QObject
{
    Q_OBJECT

private slots:
    void contrast_is_measured_as_wcag_does();
    // QtTest pairs this slot with the next by the _data suffix and runs the test once for each
    // row, so both names must change together.
    void every_colour_reads_on_its_background_data();
    void every_colour_reads_on_its_background();
    void rows_take_the_new_theme_colours();
    void result_icons_stand_out_in_both_themes_data();
    void result_icons_stand_out_in_both_themes();
};

void TestPreviewPalette::contrast_is_measured_as_wcag_does()
{
    // Black on white is (1 + 0.05) / (0 + 0.05) = 21, which becomes 210; scaling and rounding pin
    // the ratio to one decimal.
    QCOMPARE(qRound(PreviewPalette::contrast(Qt::black, Qt::white) * 10), 210);
    // This grey gives about 4.48, just short of the 4.5 that WCAG asks of normal text, so a small
    // error in the luminance formula shows here.
    QCOMPARE(qRound(PreviewPalette::contrast(QColor(0x77, 0x77, 0x77), Qt::white) * 100), 448);
    QCOMPARE(PreviewPalette::contrast(QColor(0x33, 0x33, 0x33), QColor(0x33, 0x33, 0x33)), 1.0);
}

void TestPreviewPalette::every_colour_reads_on_its_background_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestPreviewPalette::every_colour_reads_on_its_background()
{
    QFETCH(bool, dark);
    const PreviewPalette palette = PreviewPalette::for_theme(dark);
    // The background is the theme's own.
    const QString sheet = theme_stylesheet(dark);
    // The rule runs from the first mention of the selector to the next closing brace, so a rule
    // naming the tree earlier in the sheet would be the one examined.
    const qsizetype tree = sheet.indexOf(QLatin1String("#previewTree"));
    QVERIFY(tree >= 0);
    const QString rule = sheet.mid(tree, sheet.indexOf(QLatin1Char('}'), tree) - tree);
    QVERIFY2(rule.contains(dark ? QLatin1String("background-color: #333") : QLatin1String("background-color: white")),
             qPrintable(rule));
    // Each entry holds a name for the failure message, the computed colour, and the colour whose
    // hue it must keep.
    const std::vector<std::pair<const char*, std::pair<QColor, QColor>>> colours = {
        {"add", {palette.add, QColor(0x1a, 0x73, 0xe8)}},
        {"delete", {palette.del, QColor(0xd9, 0x30, 0x25)}},
        {"changed file", {palette.mod, QColor(0xf9, 0xab, 0x00)}},
        {"folder", {palette.path, QColor(0x5f, 0x63, 0x68)}},
        {"error", {palette.error, dark ? QColor(0xf2, 0x8b, 0x82) : QColor(0xd9, 0x30, 0x25)}}};
    for (const auto& [name, pair] : colours) {
        const auto& [colour, original] = pair;
        const double ratio = PreviewPalette::contrast(colour, palette.background);
        QVERIFY2(ratio >= PreviewPalette::TEXT_CONTRAST, qPrintable(QStringLiteral("%1: %2:1").arg(QLatin1String(name)).arg(ratio)));
        // The same hue (greys have none), within what rounding to 8 bits moves it.
        if (original.hslHue() >= 0)
            QVERIFY2(std::abs(colour.hslHue() - original.hslHue()) <= 3, name);
    }
}

// A theme change while a preview is open colours its rows again.
void TestPreviewPalette::rows_take_the_new_theme_colours()
{
    ChangePreviewPanel panel;
    panel.setStyleSheet(theme_stylesheet(false));
    panel.show();
    panel.populate_from_instructions(actions_of(R"([{"operation":"create","mode":"folder","path":"src/new"}])"),
                                     QStringLiteral("plan.json"));
    // The same item is read before and after the theme change, so the panel must recolour it in
    // place; building new rows would leave this pointer dangling.
    const QStandardItem* added = panel.path_map.value(QStringLiteral("src/new"));
    QVERIFY(added);
    QCOMPARE(added->foreground().color(), PreviewPalette::for_theme(false).add);
    QPalette dark = panel.palette();
    // The panel's stylesheet stays the light one. Only the palette's Window colour goes dark, and
    // the panel has to react to that alone.
    dark.setColor(QPalette::Window, QColor(0x2c, 0x2c, 0x2c));
    panel.setPalette(dark);
    QCOMPARE(added->foreground().color(), PreviewPalette::for_theme(true).add);
}

void TestPreviewPalette::result_icons_stand_out_in_both_themes_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("dark");
    for (const char* icon : {"icons/rollback_icon.svg", "icons/new_operation.svg"}) {
        QTest::addRow("%s, light", icon) << QString::fromLatin1(icon) << false;
        QTest::addRow("%s, dark", icon) << QString::fromLatin1(icon) << true;
    }
}

// Every opaque pixel of the roll-back and start-over icons stands out at 3:1 from the
// button behind it (white, or the dark theme's hover grey #3e3e3e).
void TestPreviewPalette::result_icons_stand_out_in_both_themes()
{
    QFETCH(QString, icon);
    QFETCH(bool, dark);
    const QString path = resource_path(icon);
    // Checked first so that a missing file fails with its path, not later as an icon without
    // pixels.
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    const QImage image = ResultsPanel::themed_icon(path, dark).pixmap(62, 62).toImage();
    const QColor behind = dark ? QColor(0x3e, 0x3e, 0x3e) : QColor(Qt::white);
    int opaque = 0;
    // 21 is the highest ratio there is, so the first opaque pixel can only keep or lower it.
    double lowest = 21;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 255)
                continue; // the antialiased edge
            ++opaque;
            lowest = std::min(lowest, PreviewPalette::contrast(pixel, behind));
        }
    }
    // Without this an empty image would pass, since lowest would still be 21.
    QVERIFY(opaque > 20);
    QVERIFY2(lowest >= 3.0, qPrintable(QString::number(lowest)));
}

// Supplies main and the application object that widgets and pixmaps need. The moc file is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPreviewPalette)
#include "tst_preview_palette.moc"
