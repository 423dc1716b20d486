#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "mail/UniqueSocket.h"

extern char** environ;

namespace sylke::test {

// The aiosmtpd capture server (capture_server.py beside this file) in a child process,
// with the folder it writes to. Both go away with this object.
class CaptureServer {
  public:
    // Port 0: a free port chosen by the system.
    explicit CaptureServer(std::uint16_t port = 0) {
        char pattern[] = "/tmp/sylke-mail-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        m_folder = pattern;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
        UniqueSocket readEnd(ends[0]);
        UniqueSocket writeEnd(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
        const std::string script =
            (std::filesystem::path(__FILE__).parent_path() / "capture_server.py").string();
        const std::string folder = m_folder.string();
        const std::string portText = std::to_string(port);
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(folder.c_str()), const_cast<char*>(portText.c_str()),
                        nullptr};
        const int spawned =
            ::posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start the capture server");
        }
        writeEnd.Reset();
        // The port is printed once the server listens.
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd entry{readEnd.Get(), POLLIN, 0};
            char buffer[64];
            ssize_t got = 0;
            if (::poll(&entry, 1, 15000) <= 0 ||
                (got = ::read(readEnd.Get(), buffer, sizeof buffer)) <= 0) {
                Stop();
                throw std::runtime_error("the capture server did not start");
            }
            line.append(buffer, static_cast<std::size_t>(got));
        }
        m_port = static_cast<std::uint16_t>(std::stoi(line));
    }

    ~CaptureServer() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    CaptureServer(const CaptureServer&) = delete;
    CaptureServer& operator=(const CaptureServer&) = delete;

    std::uint16_t Port() const { return m_port; }

    // One file the server wrote for its n-th message: "envelope", "eml" or "body".
    std::string Read(int message, const std::string& kind) const {
        std::ifstream in(m_folder / (std::to_string(message) + "." + kind), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

}  // namespace sylke::test
