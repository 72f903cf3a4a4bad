#pragma once

#include "widgets/message_dialog.h"

// A question answered with "Yes" (Accepted) or "No" (Rejected, as is any other close).
class CustomMessageBox : public MessageDialog
{
    Q_OBJECT

public:
    CustomMessageBox(const QString& title, const QString& text, QWidget* parent = nullptr);
};
