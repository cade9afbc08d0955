// Microsoft's WebView2.h includes "EventToken.h"; mingw-w64 ships the same header as eventtoken.h,
// which a case-sensitive file system does not find under the other spelling.
#pragma once
#include <eventtoken.h>
