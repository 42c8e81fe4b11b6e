#pragma once

#include <QString>

// The client's own files (its database, downloads, the local store) are the user's alone, and
// are so from the moment they exist: folders are made 0700 and files 0600, never made wider
// first and narrowed afterwards.

// Makes the folder and any missing folder above it, each 0700; folders that exist already keep
// their permissions. True when the folder exists afterwards.
bool makePrivateFolder(const QString &path);

// Makes an empty file 0600 when none exists yet (its folder first, as above). True when the
// file exists afterwards; an existing file is left as it is.
bool makePrivateFile(const QString &path);
