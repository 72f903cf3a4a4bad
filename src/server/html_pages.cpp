/*
 * Builds the HTML pages, scripts and style sheet that browsers receive, and the plain text that
 * surrounds one part of a shared text. Each page method fills its own body and hands it to
 * _page(), which adds the head, the style link and, where asked, a script tag. The live page comes
 * back in two halves, so that the code can be put between them after escaped_code() has treated
 * it. The element ids and data attributes written here are what the two scripts look up, and the
 * part list is written both here and in the live script, so these have to change together.
 */
#include "server/html_pages.h"

namespace {

// Replaces <, >, & and the double quote, but leaves the single quote alone. Values treated this
// way therefore belong in element text or in attributes written with double quotes, as they are
// throughout the pages below.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

// Whatever is not named falls back to 'none'. Scripts and styles load only from the service's own
// address, so an inline script or a style attribute added to a page would be blocked by the
// browser. That is why pages pass values to their scripts through data attributes rather than
// through generated script code.
const QByteArray HtmlPages::CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Follows the page's own address over a WebSocket and swaps in each new text, keeping
// the reader's scroll position. Reconnects with a growing pause when the link drops.
const QByteArray HtmlPages::LIVE_SCRIPT = R"JS((() => {
  "use strict";
  const main = document.getElementById("live");
  const code = document.getElementById("code");
  const updated = document.getElementById("updated");
  const textId = document.getElementById("text-id");
  const raw = document.getElementById("raw");
  const page = main.dataset.page;
  const part = Number(main.dataset.part);
  const pageUrl = main.dataset.url;
  const address = new URL(window.location.href);
  address.protocol = address.protocol === "https:" ? "wss:" : "ws:";
  address.search = "";
  address.hash = "";
  let pause = 500;
  function element(tag, attributes, text) {
    const made = document.createElement(tag);
    Object.entries(attributes).forEach(([name, value]) => made.setAttribute(name, value));
    if (text !== undefined) made.textContent = text;
    return made;
  }
  function link(href, text) {
    return element("a", { href: href }, text);
  }
  function short(summary) {
    return summary.length > 120 ? summary.slice(0, 120) + "\u2026" : summary;
  }
  // The same list as the service writes: the first part, the last, those around this one.
  function showParts(count, list) {
    let nav = document.getElementById("parts");
    let next = document.getElementById("next");
    const inParts = count > 1 || part > 1;
    raw.href = inParts ? page + "/" + part + "/raw" : page + "/raw";
    if (!inParts) {
      if (nav) nav.remove();
      if (next) next.remove();
      return;
    }
    if (!nav) {
      nav = element("nav", { id: "parts" });
      document.body.insertBefore(nav, document.body.firstChild);
    }
    nav.replaceChildren(element("p", { id: "part-of" }, part <= count ? "Part " + part + " of " + count
      : "There is no part " + part + ": the shared code has " + count + " parts."));
    const items = element("ol", {});
    let previous = 0;
    for (let i = 0; i < count; ++i) {
      if (!(i === 0 || i === count - 1 || (i + 3 >= part - 1 && i <= part - 1 + 3))) continue;
      if (i > previous + 1) items.append(element("li", { class: "gap" }, "\u2026"));
      previous = i;
      const item = element("li", { value: String(i + 1) });
      if (i === part - 1) item.className = "current";
      const named = textId.textContent !== "none" ? "?text=" + textId.textContent : "";
      item.append(link(page + "/" + (i + 1) + named, "Part " + (i + 1)), ": " + short(String(list[i] || "")));
      items.append(item);
    }
    nav.append(items);
    if (!next) {
      next = element("p", { id: "next" });
      main.after(next);
    }
    if (part < count) {
      const url = pageUrl + "/" + (part + 1) + (textId.textContent !== "none" ? "?text=" + textId.textContent : "");
      next.replaceChildren("Next part: ", link(url, url));
    } else {
      next.replaceChildren(part === count ? "End of the shared code." : "");
    }
  }
  function connect() {
    const socket = new WebSocket(address);
    socket.onopen = () => { pause = 500; };
    socket.onmessage = (event) => {
      const live = JSON.parse(event.data);
      const x = window.scrollX;
      const y = window.scrollY;
      code.textContent = live.text;
      code.classList.toggle("empty", live.text.length === 0);
      updated.textContent = live.updated_at;
      updated.dateTime = live.updated_at;
      textId.textContent = live.id || "none";
      showParts(live.parts || 1, live.list || []);
      window.scrollTo(x, y);
    };
    socket.onclose = () => {
      window.setTimeout(connect, pause);
      pause = Math.min(pause * 2, 8000);
    };
  }
  connect();
})();
)JS";

// The account page: reads the key file the user picks (it never leaves the browser
// but for the login), shows the live page's link, and asks for a new one.
const QByteArray HtmlPages::ACCOUNT_SCRIPT = R"JS((() => {
  "use strict";
  const base = document.getElementById("account").dataset.base;
  const keyFile = document.getElementById("key-file");
  const link = document.getElementById("live-link");
  const linkRow = document.getElementById("link-row");
  const newLink = document.getElementById("new-link");
  const status = document.getElementById("status");
  let token = "";
  async function call(path, body, headers) {
    const answer = await fetch(base + path, { method: "POST", headers: headers, body: body });
    const data = await answer.json().catch(() => ({}));
    if (!answer.ok) throw new Error(data.error || "The service did not answer as expected.");
    return data;
  }
  function show(url) {
    link.value = url;
    linkRow.hidden = false;
  }
  keyFile.addEventListener("change", async () => {
    status.textContent = "";
    try {
      const file = JSON.parse(await keyFile.files[0].text());
      const session = await call("/api/auth/login-with-key", JSON.stringify({ key: String(file.key || "") }),
                                 { "Content-Type": "application/json" });
      token = session.token;
      show(session.user.live_url);
    } catch (error) {
      status.textContent = error.message;
    }
  });
  newLink.addEventListener("click", async () => {
    status.textContent = "";
    try {
      show((await call("/api/live/new-link", null, { "Authorization": "Bearer " + token })).live_url);
      status.textContent = "The old link no longer works.";
    } catch (error) {
      status.textContent = error.message;
    }
  });
})();
)JS";

// The selectors rely on the ids and classes that the pages and the live script set. The notice for
// an empty page is drawn by the "empty" class alone, so the code element itself stays empty. The
// link row gets its flex display only while it is not hidden, because a plain display rule would
// override the hidden attribute. A gap item in the part list shows no number.
const QByteArray HtmlPages::STYLE_SHEET = R"CSS(:root { color-scheme: light dark; --accent: #1a73e8; }
body { margin: 0; font-family: "DejaVu Sans", system-ui, sans-serif; background: #f5f5f5; color: #202124; }
header, main { max-width: 1100px; margin: 0 auto; padding: 16px 24px; }
header { display: flex; align-items: baseline; gap: 16px; flex-wrap: wrap; }
h1 { font-size: 22px; margin: 0; }
a { color: var(--accent); }
.meta { color: #5f6368; font-size: 13px; }
pre#code { background: #fff; border: 1px solid #e0e0e0; border-radius: 8px; padding: 16px; overflow-x: auto;
  font-family: "DejaVu Sans Mono", ui-monospace, monospace; font-size: 13px; line-height: 1.45; white-space: pre; }
pre#code.empty::before { content: "Nothing is shared right now."; color: #9aa0a6; }
nav#parts { max-width: 1100px; margin: 0 auto; padding: 12px 24px 0; font-size: 13px; }
nav#parts p { margin: 0 0 4px; font-weight: bold; }
nav#parts ol { margin: 0; padding-left: 24px; columns: 2; }
nav#parts li.current { font-weight: bold; }
nav#parts li.gap { list-style: none; }
p#next { max-width: 1100px; margin: 0 auto; padding: 0 24px 24px; }
form { display: grid; gap: 12px; max-width: 420px; }
input, button { font: inherit; padding: 10px 12px; border-radius: 8px; border: 1px solid #ccc; }
button { background: #202124; color: #fff; border: none; cursor: pointer; }
.error { color: #d93025; }
#link-row:not([hidden]) { display: flex; gap: 8px; max-width: 720px; }
#live-link { flex: 1; font-family: "DejaVu Sans Mono", ui-monospace, monospace; }
@media (prefers-color-scheme: dark) {
  body { background: #212121; color: #e8eaed; }
  pre#code { background: #2c2c2c; border-color: #3e3e3e; }
  a { color: #8ab4f8; }
  .meta { color: #9aa0a6; }
}
)CSS";

// Title and base are escaped here, so callers pass them raw; escaping them earlier would show
// entities to the reader. The body goes in as it stands, so each caller must already have escaped
// every outside value in it.
QByteArray HtmlPages::_page(const QString& base, const QString& title, const QString& body, const char* script)
{
    // One arg() call with several values fills all places in a single pass. A "%2" that happens to
    // stand in a title or in shared text is therefore left as text; chained calls would replace
    // it.
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                                  "<title>%1</title>\n<link rel=\"stylesheet\" href=\"%2/static/style.css\">\n</head>\n"
                                  "<body>\n%3\n")
                       .arg(escaped(title), escaped(base), body);
    // The tag comes after the body because the scripts look up their elements as soon as they run,
    // and these must exist by then. A null script leaves the tag out.
    if (script)
        html += QStringLiteral("<script src=\"%1/static/%2\"></script>\n").arg(escaped(base), QLatin1String(script));
    html += QStringLiteral("</body>\n</html>\n");
    // The bytes have to be UTF-8 to agree with the charset the head declares.
    return html.toUtf8();
}

// With an empty base the links become "/signup" and so on; with a base of "/share" they become
// "/share/signup".
QByteArray HtmlPages::home(const QString& base)
{
    return _page(base, QStringLiteral("Vantor Zozir"),
                 QStringLiteral("<main><h1>Vantor Zozir</h1><p>Share your code with your AI assistant, live.</p>"
                                "<p><a href=\"%1/signup\">Get a Vantor Key</a> &middot; <a href=\"%1/account\">How it "
                                "works</a> &middot; <a href=\"%1/download\">Download</a></p></main>")
                     .arg(escaped(base)));
}

// Works on bytes rather than on a QString, so the code needs no conversion. This is sound for
// UTF-8, since each byte of a multi-byte character is 0x80 or above and cannot match one of the
// four cases. For example, "a<b && c" becomes "a&lt;b &amp;&amp; c".
std::string HtmlPages::escaped_code(std::string_view text)
{
    std::string out;
    // Leaves room for one sixteenth more than the input, so 1600 bytes reserve 1700. Text with
    // more to escape still works, as the string grows when needed.
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Positions count from 0 and come out in rising order without duplicates, at most nine of them:
// the first, seven around the index, and the last. For index 10 of 40 that is 0, 7 to 13, and 39.
// An index past the end is allowed: 9 of 5 gives 0 and 4. The live script repeats this rule with
// its part number less one, so a change here needs the same change there, or the list would alter
// at the first live update.
std::vector<std::size_t> HtmlPages::listed_parts(std::size_t index, std::size_t count)
{
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < count; ++i) {
        // The distance is tested by adding 3 on either side. Writing index - 3 would wrap around
        // to a huge number for an index below 3, as the type is unsigned.
        if (i == 0 || i + 1 == count || (i + 3 >= index && i <= index + 3))
            listed.push_back(i);
    }
    return listed;
}

namespace {

// Summaries name files, whose paths may be long: each is cut to a line's worth.
std::string short_summary(const PageLayout::Part& part)
{
    constexpr std::size_t MOST = 120;
    std::string summary = PageLayout::summary(part);
    // Control characters become "?" for two reasons: a line break would split an entry of the
    // plain text list, and a 0x01 byte would be taken for the marker at which live_page() cuts its
    // page.
    for (char& c : summary) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // every non-ASCII character would turn into question marks.
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    }
    if (summary.size() > MOST) {
        // The limit counts bytes, so it may fall inside a UTF-8 character. Bytes of the form
        // 10xxxxxx continue a character, and the cut moves back past them to its first byte, which
        // drops that character whole. If a three-byte character fills bytes 119 to 121, the cut
        // moves from 120 to 119.
        std::size_t cut = MOST;
        while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80)
            --cut;
        summary = summary.substr(0, cut) + "\u2026";
    }
    return summary;
}

// A part's address names the text it is a part of, so that a reader going through
// the parts while the code changes never gets a part of another text.
QString part_address(const HtmlPages::PartPlace& place, std::size_t index, bool raw)
{
    // The index counts from 0 while addresses count from 1: index 2 with raw set and text id "abc"
    // gives the page address followed by "/3/raw?text=abc". The result is not HTML-escaped, so a
    // caller that puts it into a page must do that.
    return place.page_url + QLatin1Char('/') + QString::number(index + 1) + (raw ? QStringLiteral("/raw") : QString()) +
           (place.text_id.isEmpty() ? QString() : QStringLiteral("?text=") + place.text_id);
}

} // namespace

// Writes the page in one piece with a marker byte where the code belongs, then splits it there.
// Without a live text the page still stands, with "never" as its time, "none" as its id and the
// empty notice. A null layout gives a page without a part list.
HtmlPages::Frame HtmlPages::live_page(const QString& base, const QString& username, const QString& page_path,
                                      const std::optional<LiveText>& live, const PartPlace& place)
{
    const QString updated = live ? QString::fromStdString(live->updated_at) : QString();
    // The live script knows the word "none" too: while it stands in this element, the script
    // leaves "?text=" out of the part addresses it builds.
    const QString id = live && !live->id.empty() ? QString::fromStdString(live->id) : QStringLiteral("none");
    // A text of a single part has no list when it is asked for at index 0. At any later index it
    // does count as being in parts, so that a reader who opens part 2 after the text shrank to one
    // part is told that there is no such part.
    const bool in_parts = place.layout && (place.layout->count() > 1 || place.index > 0);
    const bool present = !in_parts || place.index < place.layout->count();
    QString nav;
    QString raw_path = page_path + QStringLiteral("/raw");
    if (in_parts) {
        const std::size_t count = place.layout->count();
        nav = present ? QStringLiteral("<nav id=\"parts\"><p id=\"part-of\">Part %1 of %2</p><ol>").arg(place.index + 1).arg(count)
                      : QStringLiteral("<nav id=\"parts\"><p id=\"part-of\">There is no part %1: the shared code has %2 "
                                       "parts.</p><ol>").arg(place.index + 1).arg(count);
        // Starting at 0 means that the first entry never has a gap before it. For index 5 of 20
        // the list holds 0, 2 to 8, and 19, so gaps appear before 2 and before 19, where the step
        // is larger than one.
        std::size_t previous = 0;
        for (const std::size_t listed : listed_parts(place.index, count)) {
            if (listed > previous + 1)
                nav += QStringLiteral("<li class=\"gap\">\u2026</li>");
            previous = listed;
            // The number and the fixed class text are filled in first, and the values from outside
            // last, together in one call. A percent sign followed by a digit in a file path or
            // name is thus not taken for a place to fill. The value attribute keeps the list
            // numbers equal to the part numbers in spite of the gaps.
            nav += QStringLiteral("<li value=\"%1\"%2><a href=\"%3/%4/%1%6\">Part %1</a>: %5</li>")
                       .arg(listed + 1)
                       .arg(listed == place.index ? QStringLiteral(" class=\"current\"") : QString())
                       .arg(escaped(base), escaped(page_path),
                            escaped(QString::fromStdString(short_summary(place.layout->part(listed)))),
                            place.text_id.isEmpty() ? QString() : QStringLiteral("?text=") + escaped(place.text_id));
        }
        nav += QStringLiteral("</ol></nav>\n");
        raw_path = page_path + QLatin1Char('/') + QString::number(place.index + 1) + QStringLiteral("/raw");
    }
    // The check for a missing live text must come first, as the text behind it is read next.
    const bool empty = !live || live->text->size() == 0;
    // The text's id names what the AI read: an instruction file may give it as "page".
    const QString top = nav + QStringLiteral("<header><h1>%1</h1><span class=\"meta\">Last update: <time id=\"updated\" "
                                             "datetime=\"%2\">%5</time></span><span class=\"meta\">Text id: <code "
                                             "id=\"text-id\">%6</code></span><a class=\"meta\" id=\"raw\" "
                                             "href=\"%3/%4\">Plain text</a></header>\n<main id=\"live\" data-page=\"%3/%8\" "
                                             "data-part=\"%9\" data-url=\"%10\"><pre id=\"code\"%7>")
                                  .arg(escaped(username), escaped(updated), escaped(base), escaped(raw_path),
                                       updated.isEmpty() ? QStringLiteral("never") : escaped(updated), escaped(id),
                                       empty ? QStringLiteral(" class=\"empty\"") : QString(), escaped(page_path),
                                       QString::number(in_parts ? place.index + 1 : 1), escaped(place.page_url));
    QString bottom = QStringLiteral("</pre></main>");
    // For a part that does not exist no closing line is written, since neither a next part nor the
    // end would be true. The live script adds the paragraph itself when it needs one.
    if (in_parts && present) {
        if (place.index + 1 < place.layout->count()) {
            // Asks for the HTML address rather than the plain text one, so a reader of pages stays
            // on pages.
            const QString next = part_address(place, place.index + 1, false);
            bottom += QStringLiteral("\n<p id=\"next\">Next part: <a href=\"%1\">%1</a></p>").arg(escaped(next));
        } else {
            bottom += QStringLiteral("\n<p id=\"next\">End of the shared code.</p>");
        }
    }
    // The frame is a page whose body is cut where the code goes.
    const QByteArray whole = _page(base, QStringLiteral("%1 \u00b7 live code").arg(username), top + QStringLiteral("\x01") + bottom, "live.js");
    // The first 0x01 byte decides the cut, and escaping does not remove such bytes. Whatever goes
    // into the page ahead of the marker must therefore be free of them; short_summary() sees to
    // that for the summaries. The marker itself is in neither half.
    const qsizetype cut = whole.indexOf('\x01');
    return {whole.left(cut).toStdString(), whole.mid(cut + 1).toStdString()};
}

// The address of the first part must come unescaped, as it is escaped here. It is both the link's
// target and its visible text, so it also reaches a reader who sees only the text.
QByteArray HtmlPages::part_of_another_text(const QString& base, const QString& first_part)
{
    return _page(base, QStringLiteral("The shared code changed"),
                 QStringLiteral("<main><h1>The shared code changed</h1><p>This part belongs to a text that is no longer "
                                "the one shared: its parts would not fit together with the parts read before. Start again "
                                "at the first part of the code shared now: <a href=\"%1\">%1</a></p></main>")
                     .arg(escaped(first_part)));
}

// The address is put in without HTML escaping, so this text is for a plain text answer and not for
// a page.
std::string HtmlPages::part_of_another_text_plain(const QString& first_part)
{
    return (QStringLiteral("The shared code changed: this part belongs to a text that is no longer the one shared, and its "
                           "parts would not fit together with the parts read before. Start again at the first part of "
                           "the code shared now: ") +
            first_part + QLatin1Char('\n'))
        .toStdString();
}

// The layout must not be null here, unlike in live_page(), and the index is expected to lie within
// it, as no notice is given for a part that does not exist. For index 5 of 20 the text starts with
// "Part 6 of 20", then lists parts 1, 3 to 9 and 20 with an ellipsis line at each gap. An empty
// line divides the list from the code.
std::string HtmlPages::part_text_before(const PartPlace& place)
{
    const std::size_t count = place.layout->count();
    std::string text = "Part " + std::to_string(place.index + 1) + " of " + std::to_string(count) + "\n";
    std::size_t previous = 0;
    for (const std::size_t listed : listed_parts(place.index, count)) {
        if (listed > previous + 1)
            text += "  \u2026\n";
        previous = listed;
        text += "  Part " + std::to_string(listed + 1) + ": " + short_summary(place.layout->part(listed)) + "\n";
    }
    return text + "\n";
}

// Needs a layout that is not null. The leading line breaks set the closing line apart from code
// that does not end in one. The next address is the raw one, so a reader of plain text can follow
// the parts to the end without meeting HTML.
std::string HtmlPages::part_text_after(const PartPlace& place)
{
    if (place.index + 1 < place.layout->count())
        return "\n\nNext part: " + part_address(place, place.index + 1, true).toStdString() + "\n";
    return "\n\nEnd of the shared code.\n";
}

// The slash after the base makes the link lead to the home page even when the base is empty, where
// a bare base would point back at the current address.
QByteArray HtmlPages::not_found(const QString& base)
{
    return _page(base, QStringLiteral("Not found"),
                 QStringLiteral("<main><h1>Not found</h1><p>There is no page here. <a href=\"%1/\">Vantor "
                                "Zozir</a></p></main>")
                     .arg(escaped(base)));
}

// The base serves only for the style sheet link that _page() writes.
QByteArray HtmlPages::unavailable(const QString& base)
{
    return _page(base, QStringLiteral("Try again shortly"),
                 QStringLiteral("<main><h1>Try again shortly</h1><p>The service cannot reach its database just now. "
                                "Reload this page in a moment.</p></main>"));
}

// Serves both the first visit, with empty name and error, and the return after a refused name,
// when the typed name is back in its field below the message. The pattern and length limits act in
// the browser only and nothing here checks the name, so the code that receives the form has to
// hold to the same rule: one letter or digit, then up to 31 more characters, 32 in all.
QByteArray HtmlPages::signup_form(const QString& base, const QString& username, const QString& error)
{
    return _page(base, QStringLiteral("Get a Vantor Key"),
                 QStringLiteral("<main><h1>Get a Vantor Key</h1>"
                                "<p>Choose a user name: 1 to 32 of a-z, 0-9, - and _, starting with a letter or digit. "
                                "It becomes the address of your live page.</p>%1"
                                "<form method=\"post\" action=\"%2/signup\">"
                                "<label>User name <input name=\"username\" value=\"%3\" maxlength=\"32\" required "
                                "pattern=\"[a-z0-9][a-z0-9_\\-]{0,31}\" autocomplete=\"off\"></label>"
                                "<button type=\"submit\">Create account and download key</button></form>"
                                "<p class=\"meta\">Keep the key file safe: it logs you in. The service keeps only a "
                                "hash of it and cannot show it again.</p></main>")
                     .arg(error.isEmpty() ? QString() : QStringLiteral("<p class=\"error\">%1</p>").arg(escaped(error)),
                          escaped(base), escaped(username)));
}

// The account script finds its elements by the ids written here and reads the base from data-base,
// so renaming one of them stops the page from working. The link row starts hidden and is shown
// once a login has returned a link. The public address appears only as text in the example.
QByteArray HtmlPages::account(const QString& base, const QString& public_url)
{
    return _page(base, QStringLiteral("Your account"),
                 QStringLiteral("<main id=\"account\" data-base=\"%1\"><h1>Your account</h1>"
                                "<p>Your <b>key file</b> is a small JSON file holding your account key. Drop it on the "
                                "Vantor Zozir login window to log in; it is not shown again, so keep it like a "
                                "password. Lost it? <a href=\"%1/signup\">Create a new account</a>.</p>"
                                "<p>With <b>Live</b> switched on, Vantor Zozir sends the files you share to your live "
                                "page, <code>%2/&lt;user name&gt;/&lt;page key&gt;</code>. Only this link leads there: "
                                "hand it to your AI assistant. The page always shows your latest shared code, and "
                                "<code>/raw</code> after it gives the same text as plain text.</p>"
                                "<h2>Your live page link</h2>"
                                "<p>Choose your key file to see the link. <b>New Link</b> retires the old one at once, "
                                "for anyone you handed it to; Vantor Zozir shows the new link after its next "
                                "login.</p>"
                                "<p><input type=\"file\" id=\"key-file\" accept=\".json,application/json\"></p>"
                                "<p id=\"link-row\" hidden><input id=\"live-link\" readonly aria-label=\"Live page "
                                "link\"><button type=\"button\" id=\"new-link\">New Link</button></p>"
                                "<p id=\"status\" class=\"meta\" role=\"status\"></p></main>")
                     .arg(escaped(base), escaped(public_url)),
                 "account.js");
}

// Empty notes leave out the heading as well as the block. The notes are shown as escaped text
// inside a pre element, so their line breaks survive while markup in them is displayed rather than
// applied.
QByteArray HtmlPages::download(const QString& base, const QString& version, const QString& notes)
{
    return _page(base, QStringLiteral("Download Vantor Zozir"),
                 QStringLiteral("<main><h1>Vantor Zozir %1</h1><p>The latest version is %1.</p>%2</main>")
                     .arg(escaped(version),
                          notes.isEmpty() ? QString()
                                          : QStringLiteral("<h2>Release notes</h2><pre id=\"notes\">%1</pre>").arg(escaped(notes))));
}
