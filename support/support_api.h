/* Marks the support classes and functions that the shared library exports. */
#ifndef TKCRYPT_SUPPORT_SUPPORT_API_H
#define TKCRYPT_SUPPORT_SUPPORT_API_H
#if defined(__GNUC__)
#define TK_SUPPORT_API __attribute__((visibility("default")))
#else
#define TK_SUPPORT_API
#endif
#endif
