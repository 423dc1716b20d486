#include "mail/UniqueSocket.h"

#include <unistd.h>

#include <utility>

namespace sylke {

UniqueSocket::~UniqueSocket() { Reset(); }

UniqueSocket::UniqueSocket(UniqueSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

UniqueSocket& UniqueSocket::operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
        Reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void UniqueSocket::Reset() {
    if (m_fd >= 0) {
        // The descriptor is gone even when close reports EINTR: never retry.
        ::close(std::exchange(m_fd, -1));
    }
}

}  // namespace sylke
