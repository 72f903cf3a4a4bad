/*
 * Shows a link with a copy button, and below it the state of the connection and the size of the
 * shared text. The constructor fills these labels with default values; set_status() and set_size()
 * replace them later, in either order. Both feed _show_size(), which words the size according to
 * whether an update is waiting, and then fits the dialog's height to the result. The last size and
 * budget are stored, so a change of status alone can redo that text.
 */
#include "ui/live_link_dialog.h"

#include "widgets/copied_feedback.h"
#include "widgets/resource_lookup.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

LiveLinkDialog::LiveLinkDialog(const QString& link_url_, const QString& theme, QWidget* parent)
    : QDialog(parent), link_url(link_url_)
{
    setObjectName(QStringLiteral("liveLinkDialog"));
    setWindowTitle(QStringLiteral("Share Your Live Code"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 15, 30, 25);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignCenter);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("dialogIcon"));
    icon->setAlignment(Qt::AlignCenter);
    const QPixmap image(resource_path(theme == QLatin1String("dark") ? QStringLiteral("icons/link_dark.svg")
                                                                     : QStringLiteral("icons/link_light.svg")));
    // An icon that fails to load leaves the label empty, and the dialog still works.
    if (!image.isNull())
        icon->setPixmap(image.scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(icon);

    auto* title = new QLabel(QStringLiteral("Share Your Live Code"));
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* subtitle = new QLabel(QStringLiteral("Copy-paste the content of this link or share this link directly with "
                                               "your AI to give it real-time access to your codebase."));
    subtitle->setObjectName(QStringLiteral("dialogSubtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);
    layout->addSpacing(10);

    link_input = new QLineEdit(link_url);
    link_input->setObjectName(QStringLiteral("liveLinkInput"));
    link_input->setReadOnly(true);
    link_input->setAlignment(Qt::AlignCenter);
    // Shows the start of a link too long for the field; otherwise the view would sit at its end.
    link_input->setCursorPosition(0);
    layout->addWidget(link_input);
    layout->addSpacing(5);

    copy_button = new QPushButton(QStringLiteral("Copy Link"));
    copy_button->setObjectName(QStringLiteral("liveLinkCopyButton"));
    copy_button->setCursor(Qt::PointingHandCursor);
    connect(copy_button, &QPushButton::clicked, this, &LiveLinkDialog::copy_link_to_clipboard);
    layout->addWidget(copy_button);

    status_label = new QLabel;
    status_label->setObjectName(QStringLiteral("liveLinkStatus"));
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setWordWrap(true);
    layout->addWidget(status_label);
    // size_label and budget_label do not exist yet. set_status() touches them only when the
    // waiting flag changes from its initial false, so a default LiveStatus must not count as
    // waiting.
    set_status(LiveStatus());

    size_label = new QLabel;
    size_label->setObjectName(QStringLiteral("liveLinkSize"));
    size_label->setAlignment(Qt::AlignCenter);
    size_label->setWordWrap(true);
    layout->addWidget(size_label);
    budget_label = new QLabel;
    budget_label->setObjectName(QStringLiteral("liveLinkBudget"));
    budget_label->setAlignment(Qt::AlignCenter);
    budget_label->setWordWrap(true);
    budget_label->hide();
    layout->addWidget(budget_label);
    // Comes last because it measures the whole layout, which must already hold every label.
    set_size(TextSize(), TextSize::DEFAULT_BUDGET);
}

// The height follows the warning, which comes and goes with the text.
void LiveLinkDialog::set_size(const TextSize& text_size, qint64 budget)
{
    _size = text_size;
    _budget = budget;
    _show_size();
}

// While the connection is down the page holds older code: the size is that of the text
// waiting to go out, and said so.
void LiveLinkDialog::_show_size()
{
    const TextSize& text_size = _size;
    // Tested before the waiting state: with no parts there is no amount to name, whether the
    // connection is up or down.
    if (text_size.parts == 0)
        size_label->setText(QStringLiteral("The page's size shows once the code is sent."));
    else if (_waiting)
        size_label->setText(QStringLiteral("When the service is back, the page gets %1; until then it shows older code.")
                                .arg(text_size.amount()));
    else
        size_label->setText(text_size.summary());
    const QString warning = text_size.over_budget(_budget);
    budget_label->setText(warning);
    // A hidden label takes no room in the layout, so this must be settled before the height is
    // measured.
    budget_label->setVisible(!warning.isEmpty());
    // The previous call fixed the height by setting minimum and maximum alike. Both are released
    // first, so that the old limits do not hold back the new measurement.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedWidth(500);
    // Makes the layout take in the changed texts now instead of at the next event, so the height
    // below is current.
    layout()->activate();
    // Wrapped labels make the height depend on the width, hence the question for exactly 500. The
    // size hint serves when the layout gives no positive height.
    setFixedHeight(layout()->heightForWidth(500) > 0 ? layout()->heightForWidth(500) : sizeHint().height());
}

// The label keeps the room of two lines, so that the frozen size fits every text.
void LiveLinkDialog::set_status(const LiveStatus& status)
{
    // While out of date and not switched off, the label explains the state; otherwise it gives the
    // last update.
    status_label->setText(status.out_of_date() && status.state != LiveStatus::State::Off ? status.describe()
                                                                                          : status.last_update());
    status_label->setMinimumHeight(status_label->fontMetrics().lineSpacing() * 2);
    const bool waiting = status.out_of_date() && status.state != LiveStatus::State::Off;
    // The size text depends on the status only through this flag, so repeated reports of the same
    // state cause no new layout.
    if (waiting != _waiting) {
        _waiting = waiting;
        _show_size();
    }
}

void LiveLinkDialog::copy_link_to_clipboard()
{
    QApplication::clipboard()->setText(link_url);
    show_copied(copy_button, QStringLiteral("Copy Link"));
}
