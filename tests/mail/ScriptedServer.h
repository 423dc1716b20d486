#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mail/UniqueSocket.h"

namespace sylke::test {

// The server side of one accepted connection, as a script sees it.
class ScriptedPeer {
  public:
    ScriptedPeer(int fd, std::stop_token stop, std::vector<std::string>& received, std::mutex& lock)
        : fd_(fd), stop_(std::move(stop)), received_(received), lock_(lock) {}

    void Send(std::string_view text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

    // One line without its CR LF; none when the client closed or the test ends.
    std::optional<std::string> ReadLine() {
        for (;;) {
            if (const auto end = input_.find("\r\n"); end != std::string::npos) {
                std::string line = input_.substr(0, end);
                input_.erase(0, end + 2);
                const std::lock_guard guard(lock_);
                received_.push_back(line);
                return line;
            }
            if (!Fill()) {
                return std::nullopt;
            }
        }
    }

    // Reads the data of a DATA command up to its final "." line.
    bool ReadData() {
        for (;;) {
            const auto line = ReadLine();
            if (!line) {
                return false;
            }
            if (*line == ".") {
                return true;
            }
        }
    }

    // True when the client has sent something not read yet.
    bool Pending() {
        pollfd entry{fd_, POLLIN, 0};
        return !input_.empty() || ::poll(&entry, 1, 0) > 0;
    }

    // Takes what the client sends one byte at a time, a few milliseconds apart, for at
    // most `during`; the receive buffer shrunk first, so that the client feels it at once.
    void Trickle(std::chrono::milliseconds during) {
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const auto end = std::chrono::steady_clock::now() + during;
        while (!stop_.stop_requested() && std::chrono::steady_clock::now() < end) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 5) <= 0) continue;
            char byte = 0;
            if (::recv(fd_, &byte, 1, 0) <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Holds the connection open without a word until the client leaves or the test ends.
    void Silence() {
        while (Fill()) {
        }
    }

  private:
    bool Fill() {
        while (!stop_.stop_requested()) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return false;
            }
            input_.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    }

    int fd_;
    std::stop_token stop_;
    std::string input_;
    std::vector<std::string>& received_;
    std::mutex& lock_;
};

// A one-connection SMTP server on 127.0.0.1 that plays a script, for the faults a
// real server does not show on demand.
class ScriptedServer {
  public:
    using Script = std::function<void(ScriptedPeer&)>;

    // Port 0: a free port chosen by the system.
    explicit ScriptedServer(Script script, std::uint16_t port = 0) : script_(std::move(script)) {
        listener_ = UniqueSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        const int reuse = 1;
        ::setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (!listener_.IsValid() || ::bind(listener_.Get(), raw, length) != 0 ||
            ::listen(listener_.Get(), 4) != 0 ||
            ::getsockname(listener_.Get(), raw, &length) != 0) {
            throw std::runtime_error("scripted server cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }

    std::uint16_t Port() const { return port_; }

    // Every line the client sent, in order.
    std::vector<std::string> Received() {
        const std::lock_guard guard(lock_);
        return received_;
    }

    // Waits for the script to finish (the client left, or the script ended).
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    void Serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd entry{listener_.Get(), POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) {
                continue;
            }
            UniqueSocket client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.IsValid()) {
                continue;
            }
            ScriptedPeer peer(client.Get(), stop, received_, lock_);
            script_(peer);
            return;
        }
    }

    Script script_;
    UniqueSocket listener_;
    std::uint16_t port_ = 0;
    std::mutex lock_;
    std::vector<std::string> received_;
    std::jthread thread_;
};

}  // namespace sylke::test
