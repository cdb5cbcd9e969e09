// Seams of the diagnostic log for its tests.
#ifndef TKCRYPT_SUPPORT_DIAG_LOG_INTERNAL_H
#define TKCRYPT_SUPPORT_DIAG_LOG_INTERNAL_H

#include <string>

// The path OpenDiagLog would open now: the directory for temporary files and
// DIAG_LOG_FILE_NAME.
std::string DiagLogPath();

// Appends the time stamp and process id of a line begun now to line.
void WriteDiagLogPrefix(std::string *line);

#endif
