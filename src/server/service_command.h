#pragma once

#include <QStringList>

#include <ostream>

// The `vantor-zozir-service` command line: `serve` (the default) and `add-user`.
class ServiceCommand
{
public:
    ServiceCommand(std::ostream& out, std::ostream& err);

    // Returns the exit status: 0, or 2 for bad options and anything that keeps the
    // service from starting. `serve` returns when SIGTERM or SIGINT arrives.
    int run(const QStringList& arguments);

private:
    int _serve(const QString& database, const QString& listen, const QString& public_url, const QString& version,
               const QString& notes_file, std::size_t per_address, bool public_pages, std::size_t part_chars);
    int _add_user(const QString& database, const QString& name, const QString& key_file);
    int _fail(const QString& message);
    static QString default_database();

    std::ostream& _out;
    std::ostream& _err;
};
