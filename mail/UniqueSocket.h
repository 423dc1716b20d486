#pragma once

namespace sylke {

// Owns one socket descriptor and closes it when it goes out of scope.
class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(int fd) : m_fd(fd) {}
    ~UniqueSocket();

    UniqueSocket(UniqueSocket&& other) noexcept;
    UniqueSocket& operator=(UniqueSocket&& other) noexcept;
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    void Reset();

  private:
    int m_fd = -1;
};

}  // namespace sylke
