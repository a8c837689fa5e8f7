// Which sanitizer a translation unit is built under, for the few places that
// must take another road there (clang names them with __has_feature, gcc
// with its own macros).
#pragma once

// NORVANE_RACE_CHECKED: built under the thread sanitizer, which must see
// every access that another thread may make at once.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVANE_RACE_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define NORVANE_RACE_CHECKED 1
#endif
