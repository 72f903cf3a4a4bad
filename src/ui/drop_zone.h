#pragma once

#include "widgets/file_drop_label.h"

// A drop zone of the instructions page: takes the AI's instruction file.
class DropZone : public FileDropLabel
{
    Q_OBJECT

public:
    explicit DropZone(QWidget* parent = nullptr);

    QWidget* icon;
    QLabel* text_label;

protected:
    // While an acceptable file is dragged over it the zone is named dropZoneHover, which
    // the themes do not style; afterwards it is dropZone.
    void drag_started() override { _rename(QStringLiteral("dropZoneHover")); }
    void drag_ended() override { _rename(QStringLiteral("dropZone")); }

private:
    void _rename(const QString& object_name);
};
