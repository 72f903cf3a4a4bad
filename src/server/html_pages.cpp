#include "server/html_pages.h"

namespace {

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

const QByteArray HtmlPages::CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Follows the page's own address over a WebSocket and swaps in each new text, keeping
// the reader's scroll position. Reconnects with a growing pause when the link drops.
const QByteArray HtmlPages::LIVE_SCRIPT = R"JS((() => {
  "use strict";
  const code = document.getElementById("code");
  const updated = document.getElementById("updated");
  const textId = document.getElementById("text-id");
  const address = new URL(window.location.href);
  address.protocol = address.protocol === "https:" ? "wss:" : "ws:";
  address.search = "";
  address.hash = "";
  let pause = 500;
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

QByteArray HtmlPages::_page(const QString& base, const QString& title, const QString& body, const char* script)
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                                  "<title>%1</title>\n<link rel=\"stylesheet\" href=\"%2/static/style.css\">\n</head>\n"
                                  "<body>\n%3\n")
                       .arg(escaped(title), escaped(base), body);
    if (script)
        html += QStringLiteral("<script src=\"%1/static/%2\"></script>\n").arg(escaped(base), QLatin1String(script));
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray HtmlPages::home(const QString& base)
{
    return _page(base, QStringLiteral("Vantor Zozir"),
                 QStringLiteral("<main><h1>Vantor Zozir</h1><p>Share your code with your AI assistant, live.</p>"
                                "<p><a href=\"%1/signup\">Get a Vantor Key</a> &middot; <a href=\"%1/account\">How it "
                                "works</a> &middot; <a href=\"%1/download\">Download</a></p></main>")
                     .arg(escaped(base)));
}

QByteArray HtmlPages::live_page(const QString& base, const QString& username, const QString& page_path,
                                const std::optional<LiveText>& live)
{
    const QString text = live ? QString::fromUtf8(live->text->data(), qsizetype(live->text->size())) : QString();
    const QString updated = live ? QString::fromStdString(live->updated_at) : QString();
    const QString id = live && !live->id.empty() ? QString::fromStdString(live->id) : QStringLiteral("none");
    // The text's id names what the AI read: an instruction file may give it as "page".
    return _page(base, QStringLiteral("%1 \u00b7 live code").arg(username),
                 QStringLiteral("<header><h1>%1</h1><span class=\"meta\">Last update: <time id=\"updated\" "
                                "datetime=\"%2\">%6</time></span><span class=\"meta\">Text id: <code "
                                "id=\"text-id\">%8</code></span><a class=\"meta\" href=\"%3/%7/raw\">Plain "
                                "text</a></header>\n<main><pre id=\"code\"%4>%5</pre></main>")
                     .arg(escaped(username), escaped(updated), escaped(base),
                          text.isEmpty() ? QStringLiteral(" class=\"empty\"") : QString(), escaped(text),
                          updated.isEmpty() ? QStringLiteral("never") : escaped(updated), escaped(page_path),
                          escaped(id)),
                 "live.js");
}

QByteArray HtmlPages::not_found(const QString& base)
{
    return _page(base, QStringLiteral("Not found"),
                 QStringLiteral("<main><h1>Not found</h1><p>There is no page here. <a href=\"%1/\">Vantor "
                                "Zozir</a></p></main>")
                     .arg(escaped(base)));
}

QByteArray HtmlPages::unavailable(const QString& base)
{
    return _page(base, QStringLiteral("Try again shortly"),
                 QStringLiteral("<main><h1>Try again shortly</h1><p>The service cannot reach its database just now. "
                                "Reload this page in a moment.</p></main>"));
}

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

QByteArray HtmlPages::download(const QString& base, const QString& version, const QString& notes)
{
    return _page(base, QStringLiteral("Download Vantor Zozir"),
                 QStringLiteral("<main><h1>Vantor Zozir %1</h1><p>The latest version is %1.</p>%2</main>")
                     .arg(escaped(version),
                          notes.isEmpty() ? QString()
                                          : QStringLiteral("<h2>Release notes</h2><pre id=\"notes\">%1</pre>").arg(escaped(notes))));
}
