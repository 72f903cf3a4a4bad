#pragma once

#include <QString>

// The two application-wide style sheets. Both hold the same rules in the same order,
// built from one table; only the dark sheet has a hover rule for the Cancel button.
QString theme_stylesheet(bool dark);

inline const QString LIGHT_STYLESHEET = theme_stylesheet(false);
inline const QString DARK_STYLESHEET = theme_stylesheet(true);
