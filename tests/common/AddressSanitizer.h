#pragma once
// WQ_TEST_ASAN is defined in a build under the address sanitizer: GCC says
// so by __SANITIZE_ADDRESS__, clang by __has_feature.  The feature test
// stands in an #if of its own, reached only where __has_feature exists: a
// GCC without it cannot parse the call even behind a defined() check in
// the same expression (it only seems to work where a header, Qt's among
// them, defined a stand-in first).
#if defined(__SANITIZE_ADDRESS__)
#define WQ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WQ_TEST_ASAN 1
#endif
#endif
