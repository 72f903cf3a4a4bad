#include "ui/about_dialog.h"

#include "build_settings.h"
#include "widgets/resource_lookup.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// One sheet serves both themes. The last rule applies only inside a dialog whose "theme" property
// is "dark"; being more specific, it overrides the two colours and leaves borders, radius and
// spacing to the first rule.
const QString MESSAGE_BOX_STYLE = QStringLiteral(R"(
#founderMessageBox {
    border: 1px solid #e0e0e0; border-radius: 12px; background-color: #fafafa;
    margin-top: 20px; margin-bottom: 25px;
    padding-left: 22px; padding-right: 12px; padding-top: 22px; padding-bottom: 22px;
}
QDialog[theme="dark"] #founderMessageBox { border-color: #3e3e3e; background-color: #2c2c2c; }
)");

// The text colour is filled in from `dark`, but the scroll bar handle's colours depend on the
// "theme" property, so this part takes its final look only once the property is set and the
// widgets are polished again.
QString message_body_style(bool dark)
{
    return QStringLiteral(R"(
#founderMessageBody {
    background-color: transparent; border: none; color: %1; font-size: 13px; padding-right: 10px;
}
#founderMessageBody QScrollBar:vertical { border: none; background: transparent; width: 8px; margin: 0; }
#founderMessageBody QScrollBar::handle:vertical {
    background-color: rgba(0, 0, 0, 0.25); min-height: 25px; border-radius: 4px;
}
#founderMessageBody QScrollBar::handle:vertical:hover { background-color: rgba(0, 0, 0, 0.35); }
#founderMessageBody QScrollBar::add-line:vertical, #founderMessageBody QScrollBar::sub-line:vertical {
    border: none; background: none; height: 0px;
}
#founderMessageBody QScrollBar::add-page:vertical, #founderMessageBody QScrollBar::sub-page:vertical { background: none; }
QDialog[theme="dark"] #founderMessageBody QScrollBar::handle:vertical { background-color: rgba(255, 255, 255, 0.25); }
QDialog[theme="dark"] #founderMessageBody QScrollBar::handle:vertical:hover {
    background-color: rgba(255, 255, 255, 0.35);
}
)")
        .arg(dark ? QStringLiteral("#e0e0e0") : QStringLiteral("#333"));
}

// HTML for the message body. The literals are joined as they stand, so a piece that breaks off
// within a sentence has to end with its own space.
const QString MESSAGE = QStringLiteral(
    "<div align=\"justify\">"
    "Vantor Zozir is for people who build software together with an AI assistant. It turns the changes your AI "
    "writes into real edits of your project: you see every action before it runs, each one is logged as it happens, "
    "and one click rolls a run back."
    "<br><br>"
    "Your code stays yours. Changes touch nothing outside the folder you opened, and every run keeps a backup of "
    "how to undo it. Nothing of your code leaves your computer unless you share it: only the files you mark with "
    "the share icon are sent, and only while Live is on."
    "<br><br>"
    "We build Vantor Zozir as a small team and read every report that reaches us. When something does not work "
    "as you expect, tell us with Report a Bug in the settings menu."
    "<br><br>"
    "Thank you for building with us."
    "</div>");

// The label is made without a parent: the caller must add it to a layout, which hands it to the
// widget that the layout belongs to.
QLabel* styled_label(const QString& text, const QString& style)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(style);
    return label;
}

} // namespace

AboutDialog::AboutDialog(const QString& theme, QWidget* parent) : QDialog(parent)
{
    // Only the exact word "dark" selects the dark look; any other value gets the light logo and
    // colours.
    const bool dark = theme == QLatin1String("dark");
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Vantor Zozir"));
    setModal(true);

    // Installed on the dialog, so the widgets added to it become the dialog's children and are
    // deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 25, 30, 25);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignCenter);

    auto* logo = new QLabel;
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap image(resource_path(dark ? QStringLiteral("icons/logo_zozir_white.png")
                                           : QStringLiteral("icons/logo_zozir.png")));
    // A picture that could not be loaded leaves the label empty and the dialog still opens.
    // Scaling to a width keeps the proportions: 320 by 100 becomes 160 by 50.
    if (!image.isNull())
        logo->setPixmap(image.scaledToWidth(160, Qt::SmoothTransformation));
    layout->addWidget(logo);

    auto* box = new QFrame;
    // The style sheet finds the frame by this name, so the two must change together; the same goes
    // for the message body below.
    box->setObjectName(QStringLiteral("founderMessageBox"));
    box->setStyleSheet(MESSAGE_BOX_STYLE);
    auto* box_layout = new QVBoxLayout(box);
    box_layout->setContentsMargins(0, 0, 0, 0);
    box_layout->setSpacing(0);
    box_layout->addWidget(styled_label(QStringLiteral("A message from"), QStringLiteral("font-size: 13px;")));
    box_layout->addSpacing(2);
    box_layout->addWidget(styled_label(QStringLiteral("The Vantor Zozir team"),
                                       QStringLiteral("font-size: 16px; font-weight: bold;")));
    box_layout->addSpacing(4);
    box_layout->addWidget(styled_label(QStringLiteral("The people who make Vantor Zozir"),
                                       QStringLiteral("font-size: 12px; color: %1;")
                                           .arg(dark ? QStringLiteral("#9E9E9E") : QStringLiteral("#888"))));
    box_layout->addSpacing(15);
    auto* body = new QTextEdit;
    body->setObjectName(QStringLiteral("founderMessageBody"));
    body->setReadOnly(true);
    body->setFrameShape(QFrame::NoFrame);
    body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is fixed so that a longer message scrolls inside the box instead of making the
    // dialog taller.
    body->setFixedHeight(190);
    body->setStyleSheet(message_body_style(dark));
    body->setHtml(MESSAGE);
    box_layout->addWidget(body);
    layout->addWidget(box);

    auto* notice = new QLabel(QStringLiteral("Copyright \u00a9 2026 the Vantor Zozir authors"));
    notice->setObjectName(QStringLiteral("aboutCopyrightLabel"));
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
    layout->addSpacing(4);
    auto* version = new QLabel(QStringLiteral("Version %1").arg(QLatin1String(CURRENT_APP_VERSION)));
    version->setObjectName(QStringLiteral("aboutVersionLabel"));
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);

    // The rules that ask for the property were matched when the sheets were set;
    // match them again, down to the message body's scroll bar.
    setProperty("theme", theme);
    // findChildren() searches all levels but leaves out the dialog itself, so the dialog is put in
    // front.
    const QList<QWidget*> widgets = QList<QWidget*>{this} + findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // Unpolishing first makes the style drop what it had applied, so that polishing matches
        // the rules against the property's present value.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }

    // The width comes first, so that adjustSize() finds the height the content needs at 450; of
    // that, the side margins of 30 leave 390 for the content. The last call then keeps the user
    // from resizing the window.
    setFixedWidth(450);
    adjustSize();
    setFixedSize(size());
}
