#pragma once

#include "engine/instruction_answer.h"

#include <QDialog>

#include <vector>

class QListWidget;
class QPushButton;

// Asks which of the instruction files in an answer should run: each is listed by the
// answer's line it starts on and what it does ("Line 12: 3 actions: create src/a.py,
// delete 2 lines in README.md"). No wider than the window it belongs to.
class InstructionChoiceDialog : public QDialog
{
    Q_OBJECT

public:
    InstructionChoiceDialog(const std::vector<InstructionAnswer::Block>& blocks, QWidget* parent = nullptr);

    // The chosen block's index.
    int chosen() const;

    QListWidget* block_list;
    QPushButton* use_button;
    QPushButton* cancel_button;
};
