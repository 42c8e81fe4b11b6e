/*
 * Null jb values, or text that reads as a number once trimmed, are raisable.
 */
#include "sharepoints.h"

namespace SharePoints {

bool raisable(const QVariant &jb) {
    if (jb.isNull())
        return true;
    bool ok = false;
    jb.toString().trimmed().toDouble(&ok);
    return ok;
}

} // namespace SharePoints
