#pragma once

#include "sharing/text_size.h"

#include "sharing/secret_scanner.h"

#include "engine/apply_session.h"
#include "engine/snapshot_store.h"
#include "sharing/path_visibility.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>
#include <istream>
#include <ostream>

// The `zozir` command: preview, apply and revert instruction files from a terminal,
// with the same engine and backup files as the desktop program; print the text that
// live sharing sends, or share it live. The project root is the folder it is started in.
class ZozirCommand
{
public:
    // `service_environment` is the value of ZOZIR_SERVICE_URL, empty when unset.
    // `in` is read by "preview -" and "apply -" (the AI's answer).
    ZozirCommand(QString project_root, std::ostream& out, std::ostream& err, QString service_environment = {},
                 std::istream* in = nullptr);

    // Runs the command line (program name first) and returns the exit status:
    // 0 success, 1 a failed load, run or login, 2 a usage error, 3 secrets kept `share`
    // from starting, 4 `apply` refused lines that moved into changes or were not as expected.
    int run(const QStringList& arguments);

private:
    struct ShareOptions
    {
        QString key_file;
        QString service; // null when not given
        bool allow_secrets = false;
        qint64 budget = TextSize::DEFAULT_BUDGET;
    };
    qint64 _max_file_bytes = 0;
    QString _snapshot_folder = SnapshotStore::default_folder();
    // The findings in what `visibility` shares now.
    std::vector<SecretFinding> _findings(const PathVisibility& visibility) const;
    void _print_findings(const std::vector<SecretFinding>& findings);

    // The file to load, or "-": the answer on standard input.
    int _preview(const QString& file);
    int _apply(const QString& file, bool as_written, const QString& report_file);
    // Loads `file` (or the answer on standard input) into `session`; on failure prints
    // why and returns the exit status (2 when an answer holds several instruction
    // files), and the report of a load that failed in `report`.
    std::optional<int> _load(ApplySession& session, const QString& file, bool keep_answer, QString& report);
    void _report(const QString& report, const QString& report_file, bool print);
    int _revert(const QString& file, bool as_written);
    void _forget_kept_answer();
    int _pack(const QStringList& paths, bool stats);
    int _share(const QStringList& paths, const ShareOptions& options);
    // The paths shared as their share icons would be, all when none is given; nothing
    // after a usage error has been printed.
    std::optional<PathVisibility> _shared(const QStringList& paths);
    int _usage_error(const QString& problem);
    SnapshotStore _snapshots();
    void _note_interrupted_runs(const QString& being_reverted);
    void _print(std::ostream& stream, const QString& text);

    QString _project_root;
    std::ostream& _out;
    std::ostream& _err;
    std::istream* _in;
    QString _service_environment;
    QMutex _print_mutex; // live sharing prints from its client's thread too
    QString _kept_answer; // the pasted answer's instruction file this command kept
};
