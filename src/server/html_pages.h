#pragma once

#include "server/live_text.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The service's public pages. Every text from outside is HTML-escaped; pages load
// only the service's own script and style sheet, as CONTENT_SECURITY_POLICY demands.
class HtmlPages
{
public:
    static const QByteArray CONTENT_SECURITY_POLICY;
    static const QByteArray LIVE_SCRIPT;
    static const QByteArray ACCOUNT_SCRIPT;
    static const QByteArray STYLE_SHEET;

    // `base` is the path of the public URL ("" at the root), so links work behind a prefix.
    static QByteArray home(const QString& base);
    // `page_path` is the page's address after the base: "<name>/<key>", or "<name>".
    static QByteArray live_page(const QString& base, const QString& username, const QString& page_path,
                                const std::optional<LiveText>& live);
    static QByteArray not_found(const QString& base);
    // While the database is out of reach.
    static QByteArray unavailable(const QString& base);
    static QByteArray signup_form(const QString& base, const QString& username = {}, const QString& error = {});
    static QByteArray account(const QString& base, const QString& public_url);
    static QByteArray download(const QString& base, const QString& version, const QString& notes);

private:
    static QByteArray _page(const QString& base, const QString& title, const QString& body,
                            const char* script = nullptr);
};
