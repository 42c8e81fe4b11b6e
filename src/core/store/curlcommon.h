#pragma once

#include <QString>

// What the libcurl store channels share.

// curl_global_init, once for the whole program, before the first handle.
void initCurlOnce();

// A libcurl result code in the user's words; empty for a code without words of its own (the
// caller names the code).
QString curlFailureText(int code);
