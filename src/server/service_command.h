#pragma once

#include <QStringList>

#include <chrono>
#include <ostream>

// The `vantor-zozir-service` command line: `serve` (the default) and `add-user`.
class ServiceCommand
{
public:
    ServiceCommand(std::ostream& out, std::ostream& err);

    // Returns the exit status: 0, or 2 for bad options and anything that keeps the
    // service from starting. `serve` returns when SIGTERM or SIGINT arrives.
    int run(const QStringList& arguments);

    // How long a stop may spend storing the texts that wait, while the database takes
    // them; the systemd units give the stop 10 s more than this.
    static constexpr int DEFAULT_STOP_SECONDS = 20;

private:
    // What `serve` was asked for.
    struct Serving
    {
        QString listen;
        QString public_url;
        QString version;
        QString notes_file;
        std::size_t per_address = 0;
        bool public_pages = false;
        std::size_t part_chars = 0;
        std::chrono::seconds stop_timeout{DEFAULT_STOP_SECONDS};
    };
    int _serve(const QString& database, const Serving& serving);
    int _add_user(const QString& database, const QString& name, const QString& key_file);
    int _fail(const QString& message);
    static QString default_database();

    std::ostream& _out;
    std::ostream& _err;
};
