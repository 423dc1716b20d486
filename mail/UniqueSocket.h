#pragma once

namespace sylke {

// Owns one socket descriptor and closes it when it goes out of scope.
class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(int fd) : fd_(fd) {}
    ~UniqueSocket();

    UniqueSocket(UniqueSocket&& other) noexcept;
    UniqueSocket& operator=(UniqueSocket&& other) noexcept;
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;

    int Get() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }
    void Reset();

  private:
    int fd_ = -1;
};

}  // namespace sylke
