#pragma once

// A seam around the one system call whose failure a test cannot provoke as root:
// opening a folder. Tests swap it to make chosen folders unreadable.
namespace sylke {

// Opens the folder `name` relative to `dirFd` (following a final symbolic link when
// `follow`), returning a descriptor or -1 with errno set.
using OpenFolderFn = int (*)(int dirFd, const char* name, bool follow);

int OpenFolderReal(int dirFd, const char* name, bool follow);

// Returns the previous function.
OpenFolderFn SetOpenFolderFn(OpenFolderFn fn);

// Opens a folder through the function in place.
int OpenFolder(int dirFd, const char* name, bool follow);

}  // namespace sylke
