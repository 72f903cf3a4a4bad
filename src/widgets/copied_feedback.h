#pragma once

#include <QString>
#include <QStringList>

class QPushButton;

// After a copy to the clipboard: the button reads "Copied!" and cannot be pressed for
// 2000 ms, then reads `label` again. The timer is tied to the button, so nothing
// happens when its window is gone by then.
void show_copied(QPushButton* button, const QString& label);

// Makes `button` as wide as the widest of `texts`, so that changing between them
// ("Show Details", "Hide Details") does not move what stands beside it.
void keep_width_for(QPushButton* button, const QStringList& texts);
