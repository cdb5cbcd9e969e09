// The operating-system services under the support classes (POSIX).  Paths are
// narrow native bytes.  Not installed: only the library's own code uses it.
#ifndef TKCRYPT_SUPPORT_PLATFORM_INTERNAL_H
#define TKCRYPT_SUPPORT_PLATFORM_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Directory for temporary files: $TMPDIR when it is an absolute path, else
// "/tmp/"; the text always ends in '/'.
std::string PlatformTempDirectory();

int PlatformProcessId();

// Local time of t; false when it cannot be had.
bool PlatformLocalTime(std::time_t t, std::tm *out);

// Opens path for appending without following a symbolic link at its end and
// without waiting (a FIFO fails at once), creating it with mode 0600.
// Answers the descriptor (close-on-exec), or -1.
int PlatformOpenForAppend(const std::string &path);

struct PlatformFileStatus {
  bool regular;        // a regular file
  bool ownedByUser;    // owned by the effective user
  uint64_t linkCount;  // hard links to it
  uint64_t size;       // bytes
};
bool PlatformStatus(int fd, PlatformFileStatus *out);
bool PlatformTruncate(int fd);
// One write() of the whole buffer; true when all of it was written.
bool PlatformWriteOnce(int fd, const char *data, size_t length);
void PlatformClose(int fd);

// The default line sink of the function binder: the line and '\n' in one
// write to the standard error stream.
void PlatformWriteErrorLine(const char *text, size_t length);

// Absolute form of path, made lexically ('.' and '..' steps and repeated '/'
// folded, a relative path taken from the current directory, no trailing '/'
// but for the root).  False for an empty path or when the current directory
// cannot be read.
bool FullPath(const std::string &path, std::string *out);
// The directory part of path without a trailing '/': "/" for a file at the
// root, "." for a path without a directory (and for an empty one).
std::string DirectoryOf(const std::string &path);
// True when path names a regular file (after symbolic links).
bool FileExists(const std::string &path);
bool PlatformCurrentDirectory(std::string *out);

// Absolute directory of the file that holds this code: the shared library
// (from the loader's own record of it, which stays right after a change of
// the current directory), or the program when the code is linked into it.
// False when no absolute directory can be had.
bool OwnModuleDirectory(std::string *out);

// Loads a library by absolute path (immediate binding, local symbols); null
// on failure with the loader's text in *error.  Libraries are never unloaded.
void *PlatformLoadLibrary(const std::string &path, std::string *error);
void *PlatformFindSymbol(void *library, const std::string &name);

#endif
