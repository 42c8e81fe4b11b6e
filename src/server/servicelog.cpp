/*
 * Defines the three logging categories servicelog.h declares, each with its name.
 */
#include "servicelog.h"

Q_LOGGING_CATEGORY(lcService, "ostrelle.service")
Q_LOGGING_CATEGORY(lcTokens, "ostrelle.service.tokens")
Q_LOGGING_CATEGORY(lcThrottle, "ostrelle.service.throttle")
