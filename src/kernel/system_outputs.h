// Files opened to write, as the kernel's open and the host's own writers
// open them, and their closes, whose failures are kept for the host, as
// are the causes of failed opens.
#pragma once

#include <string>

namespace velm::kernel {

// Opens `name` with the system's open flags `flags` (an access mode that
// writes) and permissions `perm`, as an output: a file that is not regular
// is opened write-only and never emptied, and /dev/fd/N of one is N itself.
// A descriptor, or -1 with errno set.
int openOutput(const std::string& name, int flags, unsigned perm);
// Closes an output's descriptor, applying the fault plan and keeping a
// failure for velmKernelThreadFailedCloses. 0, or -1 with errno set.
int closeOutput(int fd);
// Keeps `cause` (an errno value) as the calling thread's last failed open,
// for velmKernelThreadOpenCause.
void keepOpenCause(int cause);

}  // namespace velm::kernel
