#pragma once

#include <QString>

// The client of the service API, shared by every window of the process.
class APIManager
{
public:
    // The token of the last successful login; kept across logouts.
    QString session_token;
};
