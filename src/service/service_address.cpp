/*
 * Works out the API root, the live endpoint and the page addresses of a service. choose() picks
 * the source: a URL given at run time goes through the checks of from_base_url(), while the
 * built-in address goes through from_api_url(), which does not check its input. Both fill a
 * ServiceAddress by joining strings.
 */
#include "service/service_address.h"

#include "build_settings.h"

#include <QUrl>

namespace {

QString with_page(const QString& public_url, const char* page)
{
    return public_url + QLatin1Char('/') + QLatin1String(page);
}

} // namespace

std::optional<ServiceAddress> ServiceAddress::from_base_url(const QString& url, QString* problem)
{
    // Strict mode makes a malformed URL invalid where the default mode would try to repair it.
    const QUrl base(url.trimmed(), QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    QString reason;
    if (!base.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || base.host().isEmpty())
        reason = QStringLiteral("'%1' is not an http or https URL.").arg(url);
    else if (!base.userInfo().isEmpty() || base.hasQuery() || base.hasFragment())
        reason = QStringLiteral("The service URL '%1' must not hold a user name, query or fragment.").arg(url);
    if (!reason.isEmpty()) {
        if (problem)
            *problem = reason;
        return std::nullopt;
    }
    // Final slashes go, so that the joins below don't double them: "/zozir//" becomes "/zozir",
    // and "/" becomes empty.
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QUrl root = base;
    root.setScheme(scheme);
    root.setPath(QString());
    const QString origin = root.toString(QUrl::FullyEncoded);
    QUrl live = root;
    live.setScheme(scheme == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));

    ServiceAddress address;
    address.public_url = origin + path;
    address.api = address.public_url + QStringLiteral("/api");
    address.websocket = live.toString(QUrl::FullyEncoded) + path + QLatin1Char('/');
    address.signup_page = with_page(address.public_url, "signup");
    address.account_page = with_page(address.public_url, "account");
    address.download_page = with_page(address.public_url, "download");
    return address;
}

ServiceAddress ServiceAddress::from_api_url(const QString& api)
{
    ServiceAddress address;
    address.api = api;
    const qsizetype cut = api.lastIndexOf(QLatin1String("/api"));
    address.public_url = cut < 0 ? api : api.left(cut);
    address.websocket = address.public_url;
    address.websocket.replace(QLatin1String("https://"), QLatin1String("wss://"));
    address.websocket.replace(QLatin1String("http://"), QLatin1String("ws://"));
    address.signup_page = with_page(address.public_url, "signup");
    address.account_page = with_page(address.public_url, "account");
    address.download_page = with_page(address.public_url, "download");
    return address;
}

ServiceAddress ServiceAddress::built_in()
{
    // The pages derived from the API root are then replaced by the ones from the build settings.
    ServiceAddress address = from_api_url(QString::fromUtf8(SERVICE_BASE_URL));
    address.signup_page = QString::fromUtf8(SIGNUP_PAGE_URL);
    address.account_page = QString::fromUtf8(ACCOUNT_DASHBOARD_URL);
    address.download_page = QString::fromUtf8(DOWNLOAD_PAGE_URL);
    return address;
}

std::optional<ServiceAddress> ServiceAddress::choose(const QString& option, const QString& environment, QString* problem)
{
    // An option that is empty but not null still counts as given and is refused by
    // from_base_url(). A bad option is reported and does not fall through to the environment.
    if (!option.isNull())
        return from_base_url(option, problem);
    if (!environment.isEmpty())
        return from_base_url(environment, problem);
    return built_in();
}
