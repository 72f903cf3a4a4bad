/*
 * Builds the page that ends a piece of work and moves it between its states. The constructor
 * creates the widgets once; set_results then fills them and undoes what an earlier result left, so
 * the roll-back button and the report must be set after it. Clicks on the two icon buttons leave
 * as signals, while opening the log and copying the report are handled here. Icons are drawn from
 * SVG text, recoloured for the dark theme, and changeEvent draws them again when the window colour
 * crosses from light to dark or back.
 */
#include "ui/results_panel.h"

#include "widgets/copied_feedback.h"

#include "widgets/resource_lookup.h"
#include "ui/preview_palette.h"

#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The button has no parent until a layout takes it, and stays hidden until someone shows it.
// Buttons made here share one object name, so the same style rules cover them.
QPushButton* icon_button(const QIcon& icon, const QString& tooltip)
{
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("revertIconButton"));
    button->setIcon(icon);
    button->setFixedSize(44, 44);
    button->setIconSize(QSize(31, 31)); // 0.7 of the button
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    button->hide();
    return button;
}

} // namespace

ResultsPanel::ResultsPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("resultsPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);

    status_icon = new QSvgWidget;
    status_icon->setFixedSize(100, 100);

    // The summary can name a file: labels here show plain text only.
    title_label = new QLabel;
    title_label->setTextFormat(Qt::PlainText);
    title_label->setObjectName(QStringLiteral("statusTitle"));
    title_label->setAlignment(Qt::AlignCenter);

    summary_label = new QLabel;
    summary_label->setTextFormat(Qt::PlainText);
    summary_label->setObjectName(QStringLiteral("statusSummary"));
    summary_label->setAlignment(Qt::AlignCenter);
    summary_label->setWordWrap(true);

    revert_button = icon_button(QIcon(), QStringLiteral("Roll back changes"));
    start_over_button = icon_button(QIcon(), QStringLiteral("Start a new operation"));
    // Both icon buttons must exist by now, since this gives them their icons.
    _apply_theme();

    details_button = new QPushButton(QStringLiteral("Show Details"));
    details_button->setObjectName(QStringLiteral("detailsButton"));
    details_button->setCursor(Qt::PointingHandCursor);

    copy_report_button = new QPushButton(QStringLiteral("Copy Report"));
    copy_report_button->setProperty("class", QStringLiteral("dialogSecondaryButton"));
    copy_report_button->setCursor(Qt::PointingHandCursor);
    copy_report_button->setToolTip(QStringLiteral("Copy a short report of this for your AI chat"));
    copy_report_button->hide();

    details_log = new QTextEdit;
    details_log->setObjectName(QStringLiteral("logOutput"));
    details_log->setReadOnly(true);
    details_log->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(15);
    layout->addStretch();
    layout->addWidget(status_icon, 0, Qt::AlignCenter);
    layout->addWidget(title_label);
    layout->addWidget(summary_label);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->setAlignment(Qt::AlignCenter);
    buttons->addWidget(revert_button);
    buttons->addWidget(start_over_button);
    layout->addLayout(buttons);
    auto* text_buttons = new QHBoxLayout;
    text_buttons->setSpacing(10);
    text_buttons->setAlignment(Qt::AlignCenter);
    text_buttons->addWidget(copy_report_button);
    text_buttons->addWidget(details_button);
    layout->addLayout(text_buttons);
    layout->addStretch();
    // The two stretches centre the content while the log is hidden. Its factor of 1 is the only
    // one above zero, so an open log takes the spare height.
    layout->addWidget(details_log, 1);

    connect(revert_button, &QPushButton::clicked, this, &ResultsPanel::revertClicked);
    connect(start_over_button, &QPushButton::clicked, this, &ResultsPanel::startOverClicked);
    connect(details_button, &QPushButton::clicked, this, &ResultsPanel::toggle_details);
    connect(copy_report_button, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(_report);
        show_copied(copy_report_button, QStringLiteral("Copy Report"));
    });
}

void ResultsPanel::set_report(const QString& report)
{
    _report = report;
    copy_report_button->setVisible(!report.isEmpty());
}

void ResultsPanel::set_results(bool success, const QString& title, const QString& summary, const QString& details)
{
    status_icon->load(resource_path(success ? QStringLiteral("icons/success_icon.svg")
                                            : QStringLiteral("icons/failure_icon.svg")));
    title_label->setText(title);
    summary_label->setText(summary);
    details_log->setPlainText(details);
    // The log and the button's label are reset together: toggle_details looks only at the log, so
    // a label left at "Hide Details" would be wrong until the next click.
    details_log->hide();
    details_button->setText(QStringLiteral("Show Details"));
    keep_width_for(details_button, {QStringLiteral("Show Details"), QStringLiteral("Hide Details")});
    details_button->setVisible(!details.isEmpty());
    show_revert_option(false);
    start_over_button->show();
    set_report({});
}

void ResultsPanel::show_revert_option(bool show)
{
    revert_button->setVisible(show);
}

void ResultsPanel::toggle_details()
{
    // isVisible is also false while the panel itself is off screen, so a call made then opens the
    // log.
    const bool open = !details_log->isVisible();
    details_log->setVisible(open);
    details_button->setText(open ? QStringLiteral("Hide Details") : QStringLiteral("Show Details"));
}

// Edits the SVG as text, then renders it. The light theme uses the file's colours as they are, and
// a file that cannot be opened gives an empty icon.
QIcon ResultsPanel::themed_icon(const QString& svg_path, bool dark)
{
    QFile file(svg_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    if (dark) {
        // The word boundary keeps an eight-digit colour such as #11223344 from matching by its
        // first six digits.
        static const QRegularExpression colour(QStringLiteral("#[0-9a-fA-F]{6}\\b"));
        // The same value as the dark sheet's hover background for these buttons; change both
        // together.
        const QColor hover(0x3e, 0x3e, 0x3e);
        QString text = QString::fromUtf8(svg);
        QStringList seen;
        for (const QRegularExpressionMatch& match : colour.globalMatch(text)) {
            // One entry for each spelling is enough, because the replacement below changes every
            // place where it stands.
            if (!seen.contains(match.captured()))
                seen.append(match.captured());
        }
        for (const QString& found : std::as_const(seen))
            text.replace(found, PreviewPalette::readable(QColor(found), hover, 3.0).name());
        svg = text.toUtf8();
    }
    QSvgRenderer renderer(svg);
    QIcon icon;
    // The first size is the icon size set in icon_button, the second is its double for
    // high-density screens.
    for (const int size : {31, 62}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The window colour tells which theme is on.
void ResultsPanel::_apply_theme()
{
    // Lightness runs from 0 to 255: the dark palette's window, #212121, gives 33 and counts as
    // dark.
    _dark = palette().color(QPalette::Window).lightness() < 128;
    // Qt has no standard roll-back icon; the reset icon is the nearest.
    const QString rollback = resource_path(QStringLiteral("icons/rollback_icon.svg"));
    revert_button->setIcon(QFileInfo::exists(rollback) ? themed_icon(rollback, _dark)
                                                       : style()->standardIcon(QStyle::SP_DialogResetButton));
    start_over_button->setIcon(themed_icon(resource_path(QStringLiteral("icons/new_operation.svg")), _dark));
}

void ResultsPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Switching the theme sets both a palette and a sheet, so several events can arrive. Comparing
    // with _dark draws the icons again only when the side has changed.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        _dark != (palette().color(QPalette::Window).lightness() < 128))
        _apply_theme();
}
