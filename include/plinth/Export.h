#pragma once

// Symbol visibility of the base library. The library is built with hidden
// visibility; only what is marked PLINTH_API leaves it.
#if defined(PLINTH_BUILDING_LIBRARY)
#define PLINTH_API __attribute__((visibility("default")))
#else
#define PLINTH_API
#endif
