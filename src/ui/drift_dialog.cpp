/*
 * Turns a drift report into a modal question whose answer is the dialog's result code. The
 * constructor does all the work: whether the report has conflicts picks the title, the text, the
 * buttons that exist and the one Enter presses. Two helpers word each file's row, and a file whose
 * finding comes out empty gets no row. Once built, the dialog acts through its button connections,
 * each of which closes it with a code or, for the report, fills the clipboard and leaves it open.
 */
#include "ui/drift_dialog.h"

#include "widgets/copied_feedback.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Tells which reading of the file the AI worked from, by its time or, when none is recorded, by
// the text's id. The time is made local before its date is compared with today's, as a time kept
// in another zone can fall on a different date. A reading from today shows as "14:05", an older
// one with its date in front.
QString read_time(const DriftCheck::File& file)
{
    if (file.read_at.isNull())
        return QStringLiteral("text %1").arg(file.base_id);
    const QDateTime local = file.read_at.toLocalTime();
    return local.date() == QDate::currentDate() ? local.toString(QStringLiteral("HH:mm"))
                                                : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// An empty result is a signal to the constructor to leave the file out of the list, so a state
// that should be shown needs a case here.
QString finding(const DriftCheck::File& file)
{
    switch (file.state) {
    case DriftCheck::State::Moved:
        return QStringLiteral("Lines move by %1").arg(DriftCheck::describe_shift(file));
    case DriftCheck::State::Kept:
        return QStringLiteral("Changed apart from the AI's lines");
    case DriftCheck::State::Conflict:
        // Without user lines the reason alone makes the text; with them, conflict_sentence words
        // it.
        if (file.user_lines.empty())
            return QStringLiteral("Conflict: %1.").arg(file.reason);
        return QStringLiteral("Conflict. %1").arg(DriftCheck::conflict_sentence(file));
    default:
        return QString();
    }
}

} // namespace

DriftDialog::DriftDialog(const DriftCheck::Report& report, QWidget* parent, const QString& ai_report) : QDialog(parent)
{
    const bool conflicts = report.has_conflicts();
    setObjectName(QStringLiteral("driftDialog"));
    setWindowTitle(conflicts ? QStringLiteral("Changes Meet the AI's Lines") : QStringLiteral("Lines Moved Since the AI Read Them"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 20, 30, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(conflicts ? QStringLiteral("These files changed where the AI changes them since it read "
                                                       "them. Nothing runs unless you run the AI's numbers as written; "
                                                       "better, ask the AI to read the page again.")
                                      : QStringLiteral("These files changed since the AI read them. Its lines can be "
                                                       "moved to where it meant them."),
                            this);
    text->setObjectName(QStringLiteral("dialogSubtitle"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);

    files_list = new QTreeWidget(this);
    files_list->setObjectName(QStringLiteral("driftFilesList"));
    files_list->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Read"), QStringLiteral("Found")});
    files_list->setRootIsDecorated(false);
    // The list is for reading: with no selection and no focus, the Tab key goes from button to
    // button.
    files_list->setSelectionMode(QAbstractItemView::NoSelection);
    files_list->setFocusPolicy(Qt::NoFocus);
    files_list->setWordWrap(true);
    // The themes' error colour: their window colour tells which theme is on.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QBrush error(dark ? QColor(0xf2, 0x8b, 0x82) : QColor(0xd9, 0x30, 0x25));
    // Counts the rows really added, which can be fewer than the report's files, for the list's
    // height below.
    int rows = 0;
    for (const DriftCheck::File& file : report.files) {
        const QString found = finding(file);
        if (found.isEmpty())
            continue;
        auto* row = new QTreeWidgetItem(files_list, {file.path, read_time(file), found});
        row->setToolTip(0, file.path);
        // A conflict's cell can hold a whole sentence, so its tooltip gives the bare reason
        // instead.
        row->setToolTip(2, file.state == DriftCheck::State::Conflict ? file.reason : found);
        if (file.state == DriftCheck::State::Conflict)
            row->setForeground(2, error);
        ++rows;
    }
    files_list->header()->setStretchLastSection(true);
    files_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    files_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The height grows with the rows up to a cap: 3 rows ask for 40 + 78 = 118 pixels, while 9
    // would need 274 and get 260, after which the list scrolls.
    files_list->setMinimumHeight(std::min(40 + 26 * rows, 260));
    files_list->setMaximumHeight(std::max(files_list->minimumHeight(), 260));

    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    as_written_button = new QPushButton(QStringLiteral("Run As Written"), this);
    for (QPushButton* button : {cancel_button, as_written_button}) {
        button->setProperty("class", QStringLiteral("dialogSecondaryButton"));
        // Buttons in a dialog are auto-default unless told otherwise, and would take over the
        // Enter key when focused. Turned off, Enter stays with the default button chosen below.
        button->setAutoDefault(false);
    }
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // A code of its own, one above Accepted, lets the caller tell this answer from the moved run,
    // which accept() reports.
    connect(as_written_button, &QPushButton::clicked, this, [this] { done(RunAsWritten); });
    auto* buttons = new QHBoxLayout;
    copy_report_button = nullptr;
    if (conflicts && !ai_report.isEmpty()) {
        copy_report_button = new QPushButton(QStringLiteral("Copy Report"), this);
        copy_report_button->setProperty("class", QStringLiteral("dialogSecondaryButton"));
        copy_report_button->setAutoDefault(false);
        copy_report_button->setToolTip(QStringLiteral("Copy a short report of the conflict for your AI chat"));
        // The report is captured by value, since the constructor's reference may be gone by the
        // time of the click.
        connect(copy_report_button, &QPushButton::clicked, this, [this, ai_report] {
            QGuiApplication::clipboard()->setText(ai_report);
            show_copied(copy_report_button, QStringLiteral("Copy Report"));
        });
        buttons->addWidget(copy_report_button);
    }
    buttons->addStretch();
    buttons->addWidget(cancel_button);
    buttons->addWidget(as_written_button);
    moved_button = nullptr;
    if (!conflicts) {
        moved_button = new QPushButton(QStringLiteral("Run Moved Lines"), this);
        moved_button->setProperty("class", QStringLiteral("dialogActionButton"));
        moved_button->setDefault(true);
        connect(moved_button, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(moved_button);
    } else {
        // With a conflict Enter cancels, so running the AI's numbers takes a deliberate choice.
        cancel_button->setDefault(true);
    }
    // Two of these pointers can be null, depending on the conflicts and the report, hence the
    // check.
    for (QPushButton* button : {cancel_button, as_written_button, moved_button, copy_report_button}) {
        if (button)
            button->setCursor(Qt::PointingHandCursor);
    }
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(files_list);
    layout->addLayout(buttons);
    resize(640, sizeHint().height());
    (moved_button ? moved_button : cancel_button)->setFocus();
}
