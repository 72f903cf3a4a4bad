/*
 * Builds a modal dialog that lists instruction blocks and lets the user pick one to run. The
 * constructor makes one row per block, in the order of the vector, so a row number doubles as a
 * block index. The button or a double click on a row accepts, Cancel rejects, and chosen() reads
 * the row from the list, so it is meaningful only after the dialog was accepted.
 */
#include "ui/instruction_choice_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

InstructionChoiceDialog::InstructionChoiceDialog(const std::vector<InstructionAnswer::Block>& blocks, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("instructionChoiceDialog"));
    setWindowTitle(QStringLiteral("Choose the Instruction File"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 20, 30, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Choose the Instruction File"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(QStringLiteral("The answer holds %1 instruction files. Which one should run?").arg(blocks.size()), this);
    text->setObjectName(QStringLiteral("dialogSubtitle"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);

    block_list = new QListWidget(this);
    block_list->setObjectName(QStringLiteral("instructionChoiceList"));
    block_list->setTextElideMode(Qt::ElideRight);
    block_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const InstructionAnswer::Block& block : blocks) {
        const QString summary = InstructionAnswer::summary(block.text);
        // Giving the list as parent appends the item and hands it over, so rows must not be sorted
        // or filtered later without changing chosen().
        auto* item = new QListWidgetItem(QStringLiteral("Line %1: %2").arg(block.first_line).arg(summary), block_list);
        item->setToolTip(QStringLiteral("Lines %1 to %2 of the answer: %3").arg(block.first_line).arg(block.last_line).arg(summary));
    }
    // Preselects the first block, so that Enter works at once.
    block_list->setCurrentRow(0);
    // Grows by 28 pixels a row up to 220: three blocks give 108, seven give exactly 220, and
    // beyond that the list scrolls.
    block_list->setMinimumHeight(std::min<int>(24 + 28 * int(blocks.size()), 220));

    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_button->setProperty("class", QStringLiteral("dialogSecondaryButton"));
    cancel_button->setAutoDefault(false);
    use_button = new QPushButton(QStringLiteral("Use This File"), this);
    use_button->setProperty("class", QStringLiteral("dialogActionButton"));
    use_button->setDefault(true);
    for (QPushButton* button : {cancel_button, use_button})
        button->setCursor(Qt::PointingHandCursor);
    connect(use_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(block_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_button);
    buttons->addWidget(use_button);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(block_list);
    layout->addLayout(buttons);
    // As wide as a dialog of the program, never wider than its window.
    const int width = parent ? std::min(560, parent->width() - 40) : 560;
    // A parent 500 wide gives 460; below 360 the floor of 320 takes over.
    setFixedWidth(std::max(width, 320));
    resize(width, sizeHint().height());
    block_list->setFocus();
}

int InstructionChoiceDialog::chosen() const
{
    // Qt returns -1 when no row is current, as with an empty list.
    return block_list->currentRow();
}
