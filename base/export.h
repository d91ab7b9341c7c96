/* What the tunepak library exports. Plain C, for the C API as well as the
 * C++ one. The library is built with its symbols hidden; a declaration
 * marked TUNEPAK_API is part of its interface, visible in the shared
 * library. */
#ifndef TUNEPAK_BASE_EXPORT_H
#define TUNEPAK_BASE_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#define TUNEPAK_API
#elif defined(__GNUC__)
#define TUNEPAK_API __attribute__((visibility("default")))
#else
#define TUNEPAK_API
#endif

#endif
