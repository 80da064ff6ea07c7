// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture/CameraControlDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A node opened by path; closed with the object.
class CameraControlNode final : public CameraControlDevice {
public:
    explicit CameraControlNode(int fd) : m_fd(fd) {}
    ~CameraControlNode() override { ::close(m_fd); }

    // A call interrupted by a signal (the program's own SIGINT and SIGTERM) is made again.
    int Ioctl(unsigned long request, void* argument) override {
        int result;
        do {
            result = ::ioctl(m_fd, request, argument);
        } while (result < 0 && errno == EINTR);
        return result;
    }

private:
    const int m_fd;
};

}  // namespace

std::unique_ptr<CameraControlDevice> OpenCameraControlNode(const std::string& path) {
    // Non-blocking, as a second opener of a streaming camera must never wait for it.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<CameraControlNode>(fd);
}
