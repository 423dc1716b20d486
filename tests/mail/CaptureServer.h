#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <vector>

#include "mail/UniqueSocket.h"

extern char** environ;

namespace sylke::test {

// The aiosmtpd capture server (capture_server.py beside this file) in a child process,
// with the folder it writes to. Both go away with this object.
class CaptureServer {
  public:
    // Port 0: a free port chosen by the system. Options as capture_server.py takes them
    // (--starttls CERT KEY, --tls CERT KEY, --login USER PASSWORD, ...).
    explicit CaptureServer(std::uint16_t port = 0, const std::vector<std::string>& options = {}) {
        char pattern[] = "/tmp/sylke-mail-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        folder_ = pattern;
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
        const std::string folder = folder_.string();
        const std::string portText = std::to_string(port);
        std::vector<std::string> words = {"/usr/bin/python3", script, folder, portText};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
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
        port_ = static_cast<std::uint16_t>(std::stoi(line));
    }

    ~CaptureServer() {
        Stop();
        // Every message captured passed Python's strict policy, whatever the test looked at.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            if (entry.path().extension() == ".defects") {
                const std::string defects = ReadFile(entry.path().filename().string());
                EXPECT_EQ(defects, "") << "message " << entry.path().stem().string();
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    CaptureServer(const CaptureServer&) = delete;
    CaptureServer& operator=(const CaptureServer&) = delete;

    std::uint16_t Port() const { return port_; }

    // One file the server wrote for its n-th message: "envelope", "eml", "body",
    // "headers" (From and Subject decoded) or "login".
    std::string Read(int message, const std::string& kind) const {
        return ReadFile(std::to_string(message) + "." + kind);
    }

    // Every command received so far, one a line: "tls MAIL" or "clear EHLO".
    std::string Commands() const { return ReadFile("commands"); }

    // Why STARTTLS handshakes failed, as the server saw it: "... alert unknown ca ...".
    std::string TlsFailures() const { return ReadFile("commands-tls"); }

  private:
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace sylke::test
