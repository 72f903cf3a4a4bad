#pragma once

#include <QTextBrowser>

class QTextDocument;

// Release notes from the service, shown from Markdown and nothing else: nothing is
// loaded for them (no image, no file, no network), an image shows as its alt text,
// and a link opens in the web browser when clicked, and only an http or https one.
class ReleaseNotesView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit ReleaseNotesView(QWidget* parent = nullptr);

    // Shows `markdown`; `link_color` colours the links.
    void set_notes(const QString& markdown, const QColor& link_color);

    // A document of `markdown` that can load nothing, its images replaced by their alt text.
    static QTextDocument* render(const QString& markdown, const QColor& link_color, QObject* parent);

    // Opens `url` in the web browser when it is an http or https address.
    static bool open_link(const QUrl& url);
};
