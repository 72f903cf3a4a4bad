/*
 * Builds the how-to panel, a stack of two step-by-step pages under a drop-down that selects
 * between them. Both pages come from the same small builders, which create the copy and paste
 * buttons and the drop zones and wire them to the panel's own signals. The panel does not act on a
 * paste or a drop itself, it passes these on. Copying is split: the button emits a signal, and
 * copy_ai_instructions() does the work when called. The index of the current page is the only
 * record of the mode, so the order in which pages are added matters.
 */
#include "ui/instructions_panel.h"

#include "widgets/copied_feedback.h"
#include "widgets/custom_info_box.h"
#include "ui/drop_zone.h"
#include "ui/mode_selector_button.h"
#include "widgets/resource_lookup.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace {

const QString CREATE = QStringLiteral("create");
const QString STEP_ONE_TITLE = QStringLiteral("Tell AI about Vantor Zozir");
const QString STEP_ONE_TEXT = QStringLiteral(
    "Copy the instructions and paste it into your AI chat to give it context about how to interact with Vantor Zozir.");

// The instruction document as UTF-8 text; throws with a message for the user.
QString read_instruction_document()
{
    const QString path = resource_path(QStringLiteral("assets/README.md"));
    // Checked apart from open(), so that a missing file and one that cannot be read give different
    // messages.
    if (!QFileInfo::exists(path))
        throw std::runtime_error(QStringLiteral("No such file or directory: '%1'").arg(path).toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read '%1': %2").arg(path, file.errorString()).toStdString());
    // The decoder is used instead of QString::fromUtf8() because it remembers bad input:
    // fromUtf8() would put replacement characters in the text without reporting it. hasError()
    // tells something only after decode() has run.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        throw std::runtime_error(QStringLiteral("'%1' is not valid UTF-8 text.").arg(path).toStdString());
    return text;
}

} // namespace

InstructionsPanel::InstructionsPanel(QWidget* parent_app, QWidget* parent) : QWidget(parent), app(parent_app)
{
    setObjectName(QStringLiteral("instructionsPanel"));

    mode_menu = new QMenu(this);
    action_create = mode_menu->addAction(QStringLiteral("Create a New Project"));
    action_modify = mode_menu->addAction(QStringLiteral("Modify Existing Project"));
    // The actions and the startup call go through switch_mode(), which keeps the button's text and
    // the visible page in step.
    connect(action_create, &QAction::triggered, this, [this] { switch_mode(CREATE); });
    connect(action_modify, &QAction::triggered, this, [this] { switch_mode(QStringLiteral("modify")); });

    // Made without a parent, like most widgets here; adding it to a layout that belongs to a
    // widget gives it one, which then deletes it.
    mode_button = new ModeSelectorButton;
    connect(mode_button, &ModeSelectorButton::clicked, this, &InstructionsPanel::show_mode_menu);

    auto* title_row = new QWidget;
    auto* title_layout = new QHBoxLayout(title_row);
    title_layout->setContentsMargins(0, 0, 0, 0);
    title_layout->setSpacing(8);
    title_layout->setAlignment(Qt::AlignCenter);
    auto* how_to = new QLabel(QStringLiteral("How to"));
    how_to->setObjectName(QStringLiteral("instructionsTitle"));
    title_layout->addWidget(how_to);
    auto* selector_frame = new QFrame;
    selector_frame->setObjectName(QStringLiteral("modeSelectorFrame"));
    auto* frame_layout = new QHBoxLayout(selector_frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->addWidget(mode_button);
    title_layout->addWidget(selector_frame);

    instruction_stack = new QStackedWidget;
    // The create page must be index 0 and the modify page index 1: switch_mode() and
    // copy_ai_instructions() rely on these numbers.
    instruction_stack->addWidget(_create_page());
    instruction_stack->addWidget(_modify_page());

    auto* layout = new QVBoxLayout(this);
    // Spaced so that the steps fit the window's first size without scrolling.
    layout->setContentsMargins(30, 10, 30, 20);
    layout->setSpacing(15);
    layout->addWidget(title_row, 0, Qt::AlignCenter);
    layout->addSpacing(5);
    // Scrolls rather than cuts its steps and drop zone off in a small window.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("instructionsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(instruction_stack);
    scroll->viewport()->setAutoFillBackground(false);
    instruction_stack->setAutoFillBackground(false);
    // As wide as the steps need beside the scroll bar, which takes its room from the
    // right margin; tall enough for a step or two.
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    // With the horizontal scroll bar off, content wider than the viewport would be cut off with no
    // way to reach it, so the minimum width covers the pages and the vertical bar.
    scroll->setMinimumSize(instruction_stack->minimumSizeHint().width() + bar, 300);
    // Replaces the margins set above now that the bar's width is known: a bar of 12 leaves a right
    // margin of 18, and one of 30 or more leaves 0.
    layout->setContentsMargins(30, 10, std::max(0, 30 - bar), 20);
    layout->addWidget(scroll, 1);

    // Needs both the mode button and the filled stack, so it comes last. It gives the button its
    // first text.
    switch_mode(CREATE);
}

QWidget* InstructionsPanel::_description(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("instructionsStepDesc"));
    label->setWordWrap(true);
    return label;
}

QPushButton* InstructionsPanel::_copy_button()
{
    auto* button = new QPushButton(QStringLiteral("Copy Instructions"));
    button->setProperty("class", QStringLiteral("dialogSecondaryButton"));
    button->setCursor(Qt::PointingHandCursor);
    // Connects signal to signal: the click is passed on, and the receiver decides when to call
    // copy_ai_instructions().
    connect(button, &QPushButton::clicked, this, &InstructionsPanel::copyInstructionsClicked);
    return button;
}

DropZone* InstructionsPanel::_drop_zone(const QString& text)
{
    auto* zone = new DropZone;
    zone->setObjectName(QStringLiteral("smallDropZone"));
    zone->setFixedSize(350, 180);
    zone->text_label->setText(text);
    zone->text_label->setWordWrap(true);
    zone->icon->setFixedSize(48, 48);
    zone->accepts_text = true;
    // Files and text leave through separate signals, so a receiver can tell a path from an answer.
    connect(zone, &DropZone::fileDropped, this, &InstructionsPanel::fileDropped);
    connect(zone, &DropZone::textDropped, this, &InstructionsPanel::answerDropped);
    return zone;
}

QPushButton* InstructionsPanel::_paste_button()
{
    auto* button = new QPushButton(QStringLiteral("Paste Answer"));
    button->setProperty("class", QStringLiteral("dialogSecondaryButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QStringLiteral("Take the AI's whole answer from the clipboard (Ctrl+V)"));
    connect(button, &QPushButton::clicked, this, &InstructionsPanel::pasteAnswerClicked);
    return button;
}

// Lays out one step as a fixed-width number beside a column holding the title and the given
// widgets. The number's width is fixed so that the text of all steps starts at the same x.
void InstructionsPanel::_add_step(QVBoxLayout* layout, const QString& number, const QString& title,
                                  const QList<QWidget*>& widgets)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(15);
    row->setAlignment(Qt::AlignTop);
    auto* number_label = new QLabel(number);
    QFont bold = number_label->font();
    bold.setBold(true);
    number_label->setFont(bold);
    number_label->setFixedWidth(20);
    number_label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    row->addWidget(number_label, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* title_label = new QLabel(title);
    title_label->setObjectName(QStringLiteral("instructionsStepTitle"));
    column->addWidget(title_label);
    // Buttons keep their own width at the left edge. Other widgets get no alignment and so fill
    // the column, which a word-wrapped label needs to use the full width.
    for (QWidget* widget : widgets)
        column->addWidget(widget, 0, qobject_cast<QPushButton*>(widget) ? Qt::AlignLeft : Qt::Alignment());
    row->addLayout(column, 1);
    layout->addLayout(row);
}

// A page: step 1 with its copy button, the later steps (title, description), then the drop zone.
QWidget* InstructionsPanel::_page(QPushButton* copy_button, const QList<std::pair<QString, QString>>& later_steps,
                                  DropZone* drop_zone, QPushButton* paste_button)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _add_step(layout, QStringLiteral("1"), STEP_ONE_TITLE, {_description(STEP_ONE_TEXT), copy_button});
    int number = 1;
    // The number is raised before use, so later steps start at 2: the create page ends at 2, the
    // modify page at 3.
    for (const auto& [title, description] : later_steps) {
        layout->addSpacing(15);
        _add_step(layout, QString::number(++number), title, {_description(description)});
    }
    layout->addSpacing(15);
    layout->addWidget(drop_zone, 0, Qt::AlignCenter);
    layout->addSpacing(10);
    layout->addWidget(paste_button, 0, Qt::AlignCenter);
    // Takes up spare height below the paste button, so the steps stay together at the top when the
    // window is tall.
    layout->addStretch();
    return page;
}

QWidget* InstructionsPanel::_create_page()
{
    // Each page needs its own buttons and drop zone, since a widget can sit in only one parent.
    // The pointers are kept as members because copy_ai_instructions() must find the button of the
    // visible page.
    copy_button_create = _copy_button();
    drop_zone_create = _drop_zone(QStringLiteral("When your AI provides a JSON file, drop it here to setup project structure"));
    // The last argument also stores the new paste button in its member.
    return _page(copy_button_create,
                 {{QStringLiteral("Ask AI what you want to create"),
                   QStringLiteral("Give the AI a detailed prompt about the project you want to create. Be as specific "
                                  "and clear as possible about your requirements.")}},
                 drop_zone_create, paste_button_create = _paste_button());
}

QWidget* InstructionsPanel::_modify_page()
{
    copy_button_modify = _copy_button();
    drop_zone_modify = _drop_zone(QStringLiteral("When your AI provides a JSON file, drop it here to apply the changes."));
    return _page(copy_button_modify,
                 {{QStringLiteral("Choose what to share"),
                   QStringLiteral("Untick the Wi-Fi icons in the file explorer to choose which files and folders your "
                                  "AI can access.")},
                  {QStringLiteral("Share your codebase with AI"),
                   QStringLiteral("Click the <b>Live</b> button and share the codebase with AI to keep him updated with "
                                  "the latest changes in codebase.")}},
                 drop_zone_modify, paste_button_modify = _paste_button());
}

void InstructionsPanel::switch_mode(const QString& mode)
{
    // Any string other than CREATE selects the modify page; there is no error for an unknown mode.
    const bool create = mode == CREATE;
    mode_button->setText(create ? QStringLiteral("Create a New Project") : QStringLiteral("Modify Existing Project"));
    instruction_stack->setCurrentIndex(create ? 0 : 1);
}

void InstructionsPanel::show_mode_menu()
{
    // Centres the menu under the button, 4 pixels below it. With the button's left edge at 500, a
    // width of 200 and a menu 240 wide, x is 500 + 100 - 120 = 480.
    const QPoint corner = mode_button->mapToGlobal(QPoint(0, mode_button->height()));
    const int x = static_cast<int>(corner.x() + mode_button->width() / 2.0 - mode_menu->sizeHint().width() / 2.0);
    // exec() returns once the menu closes; the choice itself arrives through the triggered
    // connections made in the constructor.
    mode_menu->exec(QPoint(x, corner.y() + 4));
}

void InstructionsPanel::copy_ai_instructions()
{
    // The feedback belongs on the button the user can see, so it is picked by the page index.
    QPushButton* button = instruction_stack->currentIndex() == 0 ? copy_button_create : copy_button_modify;
    try {
        // Reading comes before the clipboard is touched: if it throws, the clipboard keeps its
        // content and no feedback appears.
        const QString text = read_instruction_document();
        QApplication::clipboard()->setText(text);
        show_copied(button, button->text());
    } catch (const std::exception& error) {
        // toStdString() encoded the message as UTF-8, so fromUtf8() restores it, including
        // non-ASCII characters in the path.
        CustomInfoBox box(QStringLiteral("Error"),
                          QStringLiteral("Could not load instructions file.\n\nError: %1").arg(QString::fromUtf8(error.what())),
                          app);
        box.exec();
    }
}
