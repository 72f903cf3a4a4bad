#pragma once

#include <QColor>

// The colours of the change preview in one theme: each keeps the hue of its kind (blue
// adds, red deletes, amber changed files, grey folders) at the lightness that makes it
// readable on the preview's background, at least 4.5:1 (WCAG AA for text).
struct PreviewPalette
{
    QColor background;
    QColor add;
    QColor del;
    QColor mod;
    QColor path;
    QColor error;

    static PreviewPalette for_theme(bool dark);

    // WCAG's contrast ratio of two colours, from 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    // `colour` with its hue and saturation, as light (on a dark background) or as dark
    // (on a light one) as it must be to reach `ratio` against `background`.
    static QColor readable(const QColor& colour, const QColor& background, double ratio);

    static constexpr double TEXT_CONTRAST = 4.5;
};
