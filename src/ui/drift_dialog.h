#pragma once

#include "engine/drift_check.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;

// Asked before a run whose files changed since the AI read them: lists each such file,
// when the AI read it, and what the check found (how far the lines move, or where they
// meet the changes). "Run Moved Lines" (the default) is offered only when nothing
// conflicts; "Run As Written" runs the AI's numbers; "Cancel" (and Escape) runs nothing.
class DriftDialog : public QDialog
{
    Q_OBJECT

public:
    enum Answer { Cancel = QDialog::Rejected, RunMoved = QDialog::Accepted, RunAsWritten = QDialog::Accepted + 1 };

    // `ai_report`, when given, is what "Copy Report" puts on the clipboard for the AI
    // (offered when a file conflicts).
    DriftDialog(const DriftCheck::Report& report, QWidget* parent = nullptr, const QString& ai_report = {});

    QTreeWidget* files_list;
    QPushButton* cancel_button;
    QPushButton* as_written_button;
    QPushButton* moved_button; // nullptr when a file conflicts
    QPushButton* copy_report_button; // nullptr unless a file conflicts and a report is given
};
