// Stands in for the checks of our WebView2 declarations against Microsoft's header where its SDK could
// not be restored: the run then says that they were skipped, and why.
#include <gtest/gtest.h>

TEST(WebView2Declarations, HeldToMicrosoftsHeader) {
  GTEST_SKIP() << "Microsoft's WebView2 SDK cannot be used: " << TESSALUNE_WEBVIEW2_SDK_MISSING_REASON;
}
