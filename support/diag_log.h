// The process-wide diagnostic log: one file in the directory for temporary
// files, time-stamped lines, started anew at open when it has grown past
// DIAG_LOG_MAX_BYTES.
//
// Every line goes to the file in one write on a descriptor opened for
// appending, so lines from several threads or processes never interleave.
// Open, write and close may be called from any thread.
#ifndef TKCRYPT_SUPPORT_DIAG_LOG_H
#define TKCRYPT_SUPPORT_DIAG_LOG_H

#include <cstddef>

#include "support/support_api.h"

// File name of the log (a build setting), placed in $TMPDIR when that is an
// absolute path, else in /tmp/.
TK_SUPPORT_API extern const char DIAG_LOG_FILE_NAME[];

// An existing log larger than this is started anew at open.
constexpr size_t DIAG_LOG_MAX_BYTES = 256000;
// Bytes of the buffer the time stamp is formatted in.
constexpr size_t DIAG_LOG_TIME_MAX = 100;
// strftime format of the time stamp, local time.
constexpr char DIAG_LOG_TIME_FORMAT[] = "%Y-%m-%d %H:%M:%S";
// printf format of every line's prefix: the time stamp, then the process id.
#define DIAG_LOG_PREFIX_FORMAT "%s [%d] "

// Opens the log.  The file is used only when it is a regular file owned by
// the effective user with a single link (a symbolic link, a FIFO, a directory
// or another user's file at the name leaves logging off); a new file gets mode
// 0600.  Answers true when the log is open: already (it is then left as it
// is) or now.  On false logging is off, silently.
TK_SUPPORT_API bool OpenDiagLog();

// Writes the prefix and the formatted message as one line (no line break is
// added: the format carries it).  Answers 0 when the whole line was written or
// logging is off, -1 when it could not be written.
TK_SUPPORT_API int WriteDiagLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Closes the log; logging is off until the next OpenDiagLog.  Closing a
// closed log does nothing.
TK_SUPPORT_API void CloseDiagLog();

#endif
