/* What the tunepak library exports. Plain C, for the C API as well as the
 * C++ one. The library is built with its symbols hidden
 * (-fvisibility=hidden); what is marked TUNEPAK_API is its interface,
 * visible in the shared library. A public header marks everything it
 * declares at once by opening its namespace as
 *
 *     namespace tunepak TUNEPAK_API {
 *
 * which also exports the vtables and type information of its classes, so
 * that a host can derive from them. Internal headers open the namespace
 * plainly, and what they declare stays inside the library. */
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
