// FileDescriptor: owns a POSIX file descriptor and closes it when it goes.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace brevina {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }

    int get() const { return m_fd; }
    // Closes now, for callers that must see a failed close (a write that
    // reached the disk only then): 0, or the errno value.
    int close() {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

}  // namespace brevina
