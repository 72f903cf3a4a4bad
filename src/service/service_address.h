#pragma once

#include <QString>

#include <optional>

// Where one service lives: its API, its live endpoint and its pages. All of them
// derive from one base URL, the public site root, as the reference service serves
// them: the API at base + "/api", the live endpoint at ws:// or wss:// with the same
// host, port and path and a final "/", and the pages below the base.
struct ServiceAddress
{
    QString api;        // BACKEND_URL
    QString public_url; // PUBLIC_URL: the live pages are public_url + "/" + user
    QString websocket;  // WEBSOCKET_URL
    QString signup_page;
    QString account_page;
    QString download_page;

    // From a base URL such as "https://zozir.example.com" or "http://host:8765/zozir".
    // Nothing, with the reason in `problem`, unless it is an http or https URL with a
    // host and without user, query or fragment.
    static std::optional<ServiceAddress> from_base_url(const QString& url, QString* problem = nullptr);
    // From an API root ending in "/api": the public URL is what precedes its last
    // "/api", the live endpoint that URL with the WebSocket scheme.
    static ServiceAddress from_api_url(const QString& api);
    // The addresses fixed when the program was built.
    static ServiceAddress built_in();
    // The address chosen at run time: `option` when given (not null), else
    // `environment` (the value of ZOZIR_SERVICE_URL) when not empty, else the built-in one.
    static std::optional<ServiceAddress> choose(const QString& option, const QString& environment,
                                                QString* problem = nullptr);

    static inline const char* const ENVIRONMENT_VARIABLE = "ZOZIR_SERVICE_URL";
};
