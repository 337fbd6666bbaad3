// A logger's handle is a file descriptor of the process: whether one is still open, and how
// many are, show whether a handle was closed or leaked.
#pragma once

#include <dirent.h>
#include <fcntl.h>

namespace testing_support {

// Whether fd (a handle FindDevice returned; 0 is never one) is an open descriptor.
inline bool IsOpen(int fd) { return fd > 0 && ::fcntl(fd, F_GETFD) != -1; }

// The process's open descriptors, counted in /proc/self/fd (the listing's own included).
inline int OpenDescriptors() {
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++count;
        ::closedir(d);
    }
    return count;
}

}  // namespace testing_support
