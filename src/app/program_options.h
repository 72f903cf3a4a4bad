#pragma once

#include "service/service_address.h"
#include "sharing/combined_code_text.h"

#include <QString>
#include <QStringList>

#include <functional>

// The command line of `vantor-zozir [--service URL] [--max-file-size SIZE] [PROJECT_DIR]`,
// besides Qt's own options.
class ProgramOptions
{
public:
    enum class Outcome { Run, Exit };

    // Reads `arguments` (program name first); `service_environment` is the value of
    // ZOZIR_SERVICE_URL. For --help and --version, and for a usage error, `text` holds
    // what to print and `status` the exit status.
    static ProgramOptions parse(const QStringList& arguments, const QString& service_environment = {});

    // The project folder: the one given, else the current folder, except when that is
    // the home folder (where a menu launcher starts programs): then `ask` chooses one,
    // and an empty answer means the user cancelled.
    QString project_folder(const QString& current, const QString& home, const std::function<QString()>& ask) const;

    Outcome outcome = Outcome::Run;
    int status = 0;
    // The usage error is one of the parser (an option it does not know, which may be
    // one of Qt's), rather than a value of ours that is wrong.
    bool parser_error = false;
    QString text;
    QString given_folder;
    ServiceAddress service = ServiceAddress::built_in();
    // The largest file whose text live sharing sends; larger ones show their size only.
    qint64 max_file_bytes = CombinedCodeText::DEFAULT_MAX_FILE_BYTES;
};
