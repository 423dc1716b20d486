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
        : m_fd(fd), m_stop(std::move(stop)), m_received(received), m_lock(lock) {}

    void Send(std::string_view text) { ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }

    // One line without its CR LF; none when the client closed or the test ends.
    std::optional<std::string> ReadLine() {
        for (;;) {
            if (const auto end = m_input.find("\r\n"); end != std::string::npos) {
                std::string line = m_input.substr(0, end);
                m_input.erase(0, end + 2);
                const std::lock_guard guard(m_lock);
                m_received.push_back(line);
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
        pollfd entry{m_fd, POLLIN, 0};
        return !m_input.empty() || ::poll(&entry, 1, 0) > 0;
    }

    // Takes what the client sends one byte at a time, a few milliseconds apart, for at
    // most `during`; the receive buffer shrunk first, so that the client feels it at once.
    void Trickle(std::chrono::milliseconds during) {
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const auto end = std::chrono::steady_clock::now() + during;
        while (!m_stop.stop_requested() && std::chrono::steady_clock::now() < end) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 5) <= 0) continue;
            char byte = 0;
            if (::recv(m_fd, &byte, 1, 0) <= 0) return;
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
        while (!m_stop.stop_requested()) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return false;
            }
            m_input.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    }

    int m_fd;
    std::stop_token m_stop;
    std::string m_input;
    std::vector<std::string>& m_received;
    std::mutex& m_lock;
};

// A one-connection SMTP server on 127.0.0.1 that plays a script, for the faults a
// real server does not show on demand.
class ScriptedServer {
  public:
    using Script = std::function<void(ScriptedPeer&)>;

    // Port 0: a free port chosen by the system.
    explicit ScriptedServer(Script script, std::uint16_t port = 0) : m_script(std::move(script)) {
        m_listener = UniqueSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        const int reuse = 1;
        ::setsockopt(m_listener.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (!m_listener.IsValid() || ::bind(m_listener.Get(), raw, length) != 0 ||
            ::listen(m_listener.Get(), 4) != 0 ||
            ::getsockname(m_listener.Get(), raw, &length) != 0) {
            throw std::runtime_error("scripted server cannot listen");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }

    std::uint16_t Port() const { return m_port; }

    // Every line the client sent, in order.
    std::vector<std::string> Received() {
        const std::lock_guard guard(m_lock);
        return m_received;
    }

    // Waits for the script to finish (the client left, or the script ended).
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

  private:
    void Serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd entry{m_listener.Get(), POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) {
                continue;
            }
            UniqueSocket client(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.IsValid()) {
                continue;
            }
            ScriptedPeer peer(client.Get(), stop, m_received, m_lock);
            m_script(peer);
            return;
        }
    }

    Script m_script;
    UniqueSocket m_listener;
    std::uint16_t m_port = 0;
    std::mutex m_lock;
    std::vector<std::string> m_received;
    std::jthread m_thread;
};

}  // namespace sylke::test
