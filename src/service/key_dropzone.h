#pragma once

#include "widgets/file_drop_label.h"

// The login window's large drop target for a key file.
class KeyDropzone : public FileDropLabel
{
    Q_OBJECT

public:
    explicit KeyDropzone(QWidget* parent = nullptr);

    void set_loading(bool is_loading);

    QWidget* icon;
    QLabel* text_label;
    static inline const QString IDLE_TEXT = QStringLiteral("Drag & drop your Vantor Key file here\nor click to select");
};
