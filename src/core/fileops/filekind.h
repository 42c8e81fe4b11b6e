#pragma once

#include <QString>

// The picture (1 or 2 of the list's item images) for a file name, by its extension: 1 for
// plain text kinds and for a name that ends with a dot, 2 for the rest. A name without a dot
// is taken whole as its extension.
int GetImageNumber(const QString &strFileName);
