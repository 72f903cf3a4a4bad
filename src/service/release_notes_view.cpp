#include "service/release_notes_view.h"

#include <QDesktopServices>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// A document that never loads a resource. QTextDocument would otherwise read any local
// file an image names, on the GUI thread: a FIFO blocks it for ever, /dev/zero never ends.
class InertDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

} // namespace

ReleaseNotesView::ReleaseNotesView(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) { open_link(url); });
}

bool ReleaseNotesView::open_link(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return QDesktopServices::openUrl(url);
}

QTextDocument* ReleaseNotesView::render(const QString& markdown, const QColor& link_color, QObject* parent)
{
    auto* document = new InertDocument(parent);
    // Markdown only: HTML in an answer of the service stays text.
    document->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                     QTextDocument::MarkdownNoHTML));
    // Images become their alt text, walking back so that positions stay valid.
    QList<std::pair<int, QString>> images;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                const QString alt = format.stringProperty(QTextFormat::ImageAltText);
                for (int i = 0; i < fragment.length(); ++i)
                    images.append({fragment.position() + i, alt});
            } else if (format.isAnchor()) {
                QTextCursor cursor(document);
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                QTextCharFormat colored;
                colored.setForeground(link_color);
                cursor.mergeCharFormat(colored);
            }
        }
    }
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        QTextCursor cursor(document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
        cursor.insertText(it->second, QTextCharFormat());
    }
    return document;
}

// The document made before is the editor's child: setDocument deletes it.
void ReleaseNotesView::set_notes(const QString& markdown, const QColor& link_color)
{
    setDocument(render(markdown, link_color, this));
}
