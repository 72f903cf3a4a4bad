#pragma once

#include <QString>

class QPushButton;

// After a copy to the clipboard: the button reads "Copied!" and cannot be pressed for
// 2000 ms, then reads `label` again. The timer is tied to the button, so nothing
// happens when its window is gone by then.
void show_copied(QPushButton* button, const QString& label);
