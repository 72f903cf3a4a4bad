#pragma once

#include "sharing/secret_scanner.h"

#include <QDialog>

#include <vector>

class QPushButton;
class QTreeWidget;

// Asks what to do with shared files that seem to hold secrets, before their text goes
// to the live page. Lists each finding by file, line and rule, never the secret.
// "Unshare These Files" is the default, also for Escape and the close button.
class SecretFindingsDialog : public QDialog
{
    Q_OBJECT

public:
    enum Answer { Unshare = QDialog::Rejected, ShareAnyway = QDialog::Accepted };

    SecretFindingsDialog(const std::vector<SecretFinding>& findings, QWidget* parent = nullptr);

    QTreeWidget* findings_list;
    QPushButton* unshare_button;
    QPushButton* share_button;
};
