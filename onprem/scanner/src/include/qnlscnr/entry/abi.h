/* The C boundary between the launcher and a scanner library build. Only plain
 * C types cross it: the launcher binds `start` by name at run time and never
 * links the library, and no C++ type or exception passes either way. */
#ifndef QNLSCNR_ENTRY_ABI_H
#define QNLSCNR_ENTRY_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Borrowed text: valid until the error object that gave it is released. */
typedef struct QnlErrorText {
    const char* data;
    size_t size;
} QnlErrorText;

/* An error created by the library. Both operations run the library's own code,
 * so the object must be released while the library is still loaded. */
typedef struct QnlError QnlError;
struct QnlError {
    /* The display text: the outermost message, without its causes. */
    QnlErrorText (*display)(const QnlError* self);
    /* Destroys the object; it must not be used afterwards. */
    void (*release)(QnlError* self);
};

/* The exported entry `start`: takes the NUL-terminated UTF-8 path of the
 * configuration file, blocks until the scanner is done, and returns null for
 * success or an error whose ownership passes to the caller. */
typedef QnlError* (*QnlStartFn)(const char* config_path);

#define QNL_ENTRY_SYMBOL "start"

#ifdef __cplusplus
}
#endif

#endif /* QNLSCNR_ENTRY_ABI_H */
