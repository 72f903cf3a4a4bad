/*
 * Turns Qt's asynchronous network calls into calls that return a complete answer. Both verbs build
 * their request in _request, send it and hand the reply to _finish, which runs a nested event loop
 * for up to 20 seconds and copies the outcome into a Response. The calling thread still handles
 * its other events during that wait, so a server living in the same thread can answer.
 */
#pragma once

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

// Blocking HTTP calls for tests against servers on 127.0.0.1.
class HttpClient
{
public:
    struct Response
    {
        int status = 0;
        QByteArray body;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        // Matches in any letter case, because _finish stores the names in lower case; a missing
        // header gives an empty value.
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        QHash<QByteArray, QByteArray> headers;
    };

    explicit HttpClient(QString base) : _base(std::move(base)) {}

    Response get(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& headers = {})
    {
        return _finish(_manager.get(_request(path, headers)));
    }

    Response post(const QString& path, const QByteArray& body, const QByteArray& type = "application/json",
                  const QList<std::pair<QByteArray, QByteArray>>& headers = {})
    {
        QNetworkRequest request = _request(path, headers);
        // Set after the given headers, so `type` replaces a Content-Type among them.
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        return _finish(_manager.post(request, body));
    }

private:
    QNetworkRequest _request(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& headers) const
    {
        QNetworkRequest request(QUrl(_base + path));
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        return request;
    }

    Response _finish(QNetworkReply* reply)
    {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that has already finished does not signal again, and waiting for it would take
        // the full 20 seconds.
        if (!reply->isFinished())
            finished.wait(20000);
        Response response;
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.body = reply->readAll();
        response.error = reply->error();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            response.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return response;
    }

    QString _base;
    QNetworkAccessManager _manager;
};
