#pragma once

#include <QPalette>
#include <QString>

// The two application-wide style sheets. Both hold the same rules in the same order,
// built from one table; only the dark sheet has a hover rule for the Cancel button.
// Monospace text asks for `fixed_family` (the system's fixed-width font) after the
// families it names, since Qt does not resolve the generic "monospace" in a sheet.
QString theme_stylesheet(bool dark, const QString& fixed_family = QString());

// The sheet for the running application, with the system's fixed-width font.
QString application_stylesheet(bool dark);

// The palette that goes with each sheet, for what no sheet styles (the file dialogs
// without a native one, scroll bars, tool tips, links in rich text).
QPalette theme_palette(bool dark);
