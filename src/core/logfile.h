#pragma once

#include "result.h"

#include <QString>

// What the program does not show the user (a failed statement passed over, a sweep that could
// not reach the server) goes to its logging categories (ostrelle.*). Qt writes those to
// stderr; with a log file set, every message goes to the file as well, one line each:
// time, level, category, text.
//
// Opens (or creates, readable by the user alone) the file and sends every message there from
// now on, besides stderr. Failed, with the reason, when the file cannot be opened. An empty path
// sends messages to stderr alone again.
Result setLogFile(const QString &path);
