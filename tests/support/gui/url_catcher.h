#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <functional>

// While it lives, web addresses that the program opens come here instead of going to
// a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    QList<QUrl> opened;
    std::function<void()> on_open; // runs as each address is opened

public slots:
    void open(const QUrl& url)
    {
        opened.append(url);
        if (on_open)
            on_open();
    }
};
