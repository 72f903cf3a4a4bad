/*
 * Lays out a modal question above a table of findings and returns the answer as the dialog's
 * result. Sharing accepts and unsharing rejects, which is also what closing the dialog does, so a
 * caller compares exec with the Answer values. The constructor fills the table once and keeps no
 * reference to the findings.
 */
#include "ui/secret_findings_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

SecretFindingsDialog::SecretFindingsDialog(const std::vector<SecretFinding>& findings, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("secretFindingsDialog"));
    setWindowTitle(QStringLiteral("Likely Secrets in Shared Files"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 20, 30, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Likely Secrets in Shared Files"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(QStringLiteral("These shared files seem to hold passwords, keys or tokens. Their text has "
                                           "not been sent to your live page."),
                            this);
    text->setObjectName(QStringLiteral("dialogSubtitle"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);

    findings_list = new QTreeWidget(this);
    findings_list->setObjectName(QStringLiteral("secretFindingsList"));
    findings_list->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Line"), QStringLiteral("Rule")});
    findings_list->setRootIsDecorated(false);
    findings_list->setSelectionMode(QAbstractItemView::NoSelection);
    findings_list->setFocusPolicy(Qt::NoFocus);
    for (const SecretFinding& finding : findings) {
        auto* row = new QTreeWidgetItem(findings_list, {finding.path, finding.line == 0 ? QStringLiteral("name") : QString::number(finding.line), finding.rule});
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // The stretched column can cut a long path short; the tool tip shows it whole.
        row->setToolTip(0, finding.path);
    }
    findings_list->header()->setStretchLastSection(false);
    findings_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    findings_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    findings_list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // Grows with the list up to a limit: 3 findings give 162 pixels, 7 give 258, and from 8 on it
    // stays at 260.
    findings_list->setMinimumHeight(std::min<int>(90 + 24 * int(findings.size()), 260));

    share_button = new QPushButton(QStringLiteral("Share Anyway"), this);
    share_button->setProperty("class", QStringLiteral("dialogSecondaryButton"));
    // Buttons in a dialog take over Enter when focused unless this is off, so Enter stays with
    // unsharing.
    share_button->setAutoDefault(false);
    unshare_button = new QPushButton(QStringLiteral("Unshare These Files"), this);
    unshare_button->setProperty("class", QStringLiteral("dialogActionButton"));
    unshare_button->setDefault(true);
    for (QPushButton* button : {share_button, unshare_button})
        button->setCursor(Qt::PointingHandCursor);
    connect(share_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(unshare_button, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(share_button);
    buttons->addWidget(unshare_button);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(findings_list);
    layout->addLayout(buttons);
    // The height comes from the content, so this has to follow the layout calls.
    resize(560, sizeHint().height());
    unshare_button->setFocus();
}
