#include "ui/preview_palette.h"

#include <cmath>

namespace {

double luminance(const QColor& colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

} // namespace

double PreviewPalette::contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor PreviewPalette::readable(const QColor& colour, const QColor& background, double ratio)
{
    const bool lighten = luminance(background) < 0.5;
    QColor adjusted = colour.toHsl();
    // One step of lightness at a time: at most 255 steps, and black or white reach
    // any ratio a background leaves possible.
    while (contrast(adjusted, background) < ratio) {
        const int lightness = adjusted.lightness();
        if ((lighten && lightness >= 255) || (!lighten && lightness <= 0))
            break;
        adjusted.setHsl(adjusted.hslHue(), adjusted.hslSaturation(), lightness + (lighten ? 1 : -1));
    }
    return adjusted.toRgb();
}

// The preview's own colours (Google's blue, red, amber and grey) on the themes' preview
// backgrounds: white, and #333 in the dark theme.
PreviewPalette PreviewPalette::for_theme(bool dark)
{
    PreviewPalette palette;
    palette.background = dark ? QColor(0x33, 0x33, 0x33) : QColor(Qt::white);
    const auto fit = [&](const QColor& colour) { return readable(colour, palette.background, TEXT_CONTRAST); };
    palette.add = fit(QColor(0x1a, 0x73, 0xe8));
    palette.del = fit(QColor(0xd9, 0x30, 0x25));
    palette.mod = fit(QColor(0xf9, 0xab, 0x00));
    palette.path = fit(QColor(0x5f, 0x63, 0x68));
    palette.error = fit(dark ? QColor(0xf2, 0x8b, 0x82) : QColor(0xd9, 0x30, 0x25));
    return palette;
}
