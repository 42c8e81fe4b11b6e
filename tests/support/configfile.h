#pragma once

#include "config.h"

#include <QString>

// Writes the database, store and folder settings of a config as an ostrelle.conf at path, so
// that a client in a process of its own runs on the same database and store as the test.
bool writeConfigFile(const Config &config, const QString &path);
