#pragma once

#include <QString>

class QPushButton;

// A dialog's button, styled by the theme through its class: "dialogActionButton" for
// the main action, "dialogSecondaryButton" for the others.
QPushButton* make_dialog_button(const QString& text, const char* css_class);
