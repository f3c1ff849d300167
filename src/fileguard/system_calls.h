#pragma once
// The operating-system calls of the file guards, each passing through the failure seam. Internal to fileguard.
// Calls that can fail throw std::system_error, whose what() reads "<action> <path>: <strerror>"; the two
// renames answer the errno instead, because their callers word the failure themselves.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace jev::fileguard::sys {

using Path = std::filesystem::path;

std::string errnoText(int error);

// 0 or the errno of lstat/stat. A path holding a NUL byte (which the kernel cannot be given) fails with EINVAL.
int lstatPath(const Path& path, struct stat& info);
int statPath(const Path& path, struct stat& info);
std::string readLink(const Path& path);

// renameat2 with RENAME_NOREPLACE / RENAME_EXCHANGE: 0 or the errno (EINVAL where the file system lacks it).
int renameNoReplace(const Path& from, const Path& to);
int renameExchange(const Path& a, const Path& b);
// Flushes a folder so that renames and creations inside it survive a crash. The rename it follows has already
// happened, so a failure is logged, not thrown.
void syncFolderAfterChange(const Path& folder);

void syncFile(const Path& path);
void makeDirectory(const Path& path, unsigned mode);
// True when nothing at all is at the path (lstat answers ENOENT).
bool missingFolder(const Path& path);
// Creates the folder and any missing parents (an existing folder is fine).
void makeDirectories(const Path& path);
void makeSymlink(const std::string& text, const Path& path);
void changeMode(const Path& path, unsigned mode);
// Copies a regular file to a path that must not exist yet. The copy is created 0600 and takes the source's
// permission bits once complete; a partial copy is removed.
void copyRegularFile(const Path& from, const Path& to);
// Replaces `path` atomically and durably: a fresh 0600 temporary beside it (O_EXCL, never a link, locked with
// flock until it is renamed) gets the bytes and `mode`, is flushed, renamed over `path`, and the folder is flushed.
void writeFileDurably(const Path& path, std::string_view bytes, unsigned mode);
// Reads a file without following a link at its last component.
std::string readFileNoFollow(const Path& path);
// Removes an item (a folder with everything in it); errors are ignored.
void removeQuietly(const Path& path);

}  // namespace jev::fileguard::sys
