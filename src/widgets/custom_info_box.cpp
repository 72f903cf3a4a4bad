#include "widgets/custom_info_box.h"

#include "widgets/dialog_button.h"
#include "widgets/login_stylesheet.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {
// The box keeps its light background under the dark theme, so its texts keep dark
// colours too (the light theme's), instead of the dark theme's light ones.
const QString READABLE_TEXT = QStringLiteral(R"(
#customMessageBox #dialogTitle { color: #000; }
#customMessageBox #dialogSubtitle { color: #555; }
)");
} // namespace

CustomInfoBox::CustomInfoBox(const QString& title, const QString& text, QWidget* parent)
    : MessageDialog(title, text, parent)
{
    QPushButton* ok = make_dialog_button(QStringLiteral("OK"), "dialogActionButton");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    button_row()->addStretch();
    button_row()->addWidget(ok);
    button_row()->addStretch();
    setStyleSheet(LOGIN_STYLESHEET + READABLE_TEXT);
    freeze_size();
}
