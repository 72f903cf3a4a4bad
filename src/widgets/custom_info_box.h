#pragma once

#include "widgets/message_dialog.h"

// A notice closed with "OK". It keeps a light look in every theme.
class CustomInfoBox : public MessageDialog
{
    Q_OBJECT

public:
    CustomInfoBox(const QString& title, const QString& text, QWidget* parent = nullptr);
};
