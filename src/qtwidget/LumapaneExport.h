#pragma once

// Symbol visibility of liblumapane. The library is built with hidden
// visibility; only what is marked LUMAPANE_API (the widget class, with its
// virtual tables, type information and meta-object) leaves it.
#if defined(__GNUC__) || defined(__clang__)
#define LUMAPANE_API __attribute__((visibility("default")))
#else
#define LUMAPANE_API
#endif
