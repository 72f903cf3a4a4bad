#pragma once

#include "server/live_text.h"
#include "engine/page_layout.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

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
    // Where a page of a text in parts is: which part (from 0) of which layout, and the
    // page's full address without a part, for the "Next part" line a reader follows.
    struct PartPlace
    {
        const PageLayout* layout = nullptr;
        std::size_t index = 0;
        QString page_url;
        QString text_id; // of the text the parts are of: part addresses carry it
    };
    // The answer to a part of a text that is no longer the one shared: what happened,
    // and where to start again.
    static QByteArray part_of_another_text(const QString& base, const QString& first_part);
    static std::string part_of_another_text_plain(const QString& first_part);
    // The live page around its code, which goes between `before` and `after` as
    // escaped_code() writes it. `page_path` is the page's address after the base:
    // "<name>/<key>", or "<name>". A text in parts gets "Part N of M", a short list of
    // the parts, and the next part's address (or "End of the shared code.").
    struct Frame
    {
        std::string before;
        std::string after;
    };
    static Frame live_page(const QString& base, const QString& username, const QString& page_path,
                           const std::optional<LiveText>& live, const PartPlace& place);
    static std::string escaped_code(std::string_view text);
    // A part as plain text: its place and the list first, its code, then the next part's
    // address (of its plain text) or the end.
    static std::string part_text_before(const PartPlace& place);
    static std::string part_text_after(const PartPlace& place);
    // The list of parts shown with part `index`: the first, the last and those around
    // it, each with a summary, in a few hundred characters whatever the count.
    static std::vector<std::size_t> listed_parts(std::size_t index, std::size_t count);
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
