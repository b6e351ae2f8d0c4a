// What the shared library exports: the library is built with hidden symbols, and only what
// carries KESTROVANE_API is part of its interface.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KESTROVANE_API __attribute__((visibility("default")))
#else
#define KESTROVANE_API
#endif
