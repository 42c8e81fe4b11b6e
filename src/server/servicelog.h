#pragma once

#include <QLoggingCategory>

// The service's areas, in the style of the core's: never a password, token, digest or hash.
Q_DECLARE_LOGGING_CATEGORY(lcService)  // ostrelle.service: start, stop, requests that failed
Q_DECLARE_LOGGING_CATEGORY(lcTokens)   // ostrelle.service.tokens
Q_DECLARE_LOGGING_CATEGORY(lcThrottle) // ostrelle.service.throttle
