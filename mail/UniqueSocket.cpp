#include "mail/UniqueSocket.h"

#include <unistd.h>

#include <utility>

namespace sylke {

UniqueSocket::~UniqueSocket() { Reset(); }

UniqueSocket::UniqueSocket(UniqueSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueSocket& UniqueSocket::operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueSocket::Reset() {
    if (fd_ >= 0) {
        // The descriptor is gone even when close reports EINTR: never retry.
        ::close(std::exchange(fd_, -1));
    }
}

}  // namespace sylke
