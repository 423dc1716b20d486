#pragma once
// A throw-away SSH server standing for "another machine": sshd on the loopback of a network
// namespace of the test program's own (nothing of the host's network is reached or exposed),
// its keys, configuration, pid file and log made here, started once per test program and
// stopped by its PID. Needs root: the namespace, and sshd's privilege separation.
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sylke_run.h"

namespace sylke::test {

// `argv` run to its end, its output thrown away; its exit status, or -1.
inline int RunQuietly(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, STDIN_FILENO);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class SshLab {
  public:
    static constexpr int kPort = 2222;
    static constexpr const char* kHost = "127.0.0.1";

    // Made at the first call; `Up()` says whether it could be.
    static SshLab& Get() {
        static SshLab lab;
        return lab;
    }
    SshLab(const SshLab&) = delete;
    SshLab& operator=(const SshLab&) = delete;
    ~SshLab() {
        if (sshd_ > 0) {
            ::kill(sshd_, SIGTERM);
            ::waitpid(sshd_, nullptr, 0);
        }
    }

    bool Up() const { return why_.empty(); }
    // Not root: the case cannot be made here. Root and not up: the machine lacks what the
    // tests need (scripts/install-deps.sh installs it), a failure.
    bool CanBeMade() const { return ::geteuid() == 0; }
    const std::string& Why() const { return why_; }
    fs::path Dir() const { return dir_.path(); }

    // Client keys: one plain line in authorized_keys, one pinned to the walk-only mode, one
    // the server does not know.
    std::string ClientKey() const { return (Dir() / "client_key").string(); }
    std::string PinnedKey() const { return (Dir() / "pinned_key").string(); }
    std::string RefusedKey() const { return (Dir() / "refused_key").string(); }
    // The server's real key; an empty file; the entry of another key under the same name.
    std::string KnownHosts() const { return (Dir() / "known_hosts").string(); }
    std::string NoKnownHosts() const { return (Dir() / "known_hosts_empty").string(); }
    std::string ChangedKnownHosts() const { return (Dir() / "known_hosts_changed").string(); }

    // An ssh= value that reads no configuration, agent or known_hosts of the machine's.
    std::string SshCommand(const std::string& key, const std::string& knownHosts) const {
        return "ssh -F /dev/null -i " + key +
               " -o IdentitiesOnly=yes -o UserKnownHostsFile=" + knownHosts +
               " -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes";
    }
    std::string SshCommand() const { return SshCommand(ClientKey(), KnownHosts()); }

    static std::string Url(const std::string& path, const std::string& user = "",
                           int port = kPort) {
        return "ssh://" + (user.empty() ? "" : user + "@") + kHost + ":" + std::to_string(port) +
               path;
    }

    // An executable script in the lab's folder: a stand-in program at the other end.
    std::string Script(const std::string& name, const std::string& body,
                       const std::string& interpreter = "/bin/sh") const {
        const fs::path path = Dir() / name;
        WriteAll(path, "#!" + interpreter + "\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return path.string();
    }

    std::string Log() const { return ReadAll(Dir() / "sshd.log"); }

  private:
    SshLab() {
        if (::geteuid() != 0) {
            why_ = "needs root (a network namespace and sshd)";
            return;
        }
        if (::access("/usr/sbin/sshd", X_OK) != 0) {
            why_ = "no /usr/sbin/sshd (Debian openssh-server)";
            return;
        }
        // Every later connection of this process and its children stays in here.
        if (::unshare(CLONE_NEWNET) != 0) {
            why_ = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        if (!LoopbackUp()) {
            why_ = "loopback of the namespace cannot be brought up";
            return;
        }
        if (!MakeKeys()) {
            why_ = "ssh-keygen failed";
            return;
        }
        WriteConfig();
        StartServer();
    }

    static bool LoopbackUp() {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
        ::close(s);
        return up;
    }

    bool MakeKeys() const {
        for (const char* name :
             {"host_key", "other_host_key", "client_key", "pinned_key", "refused_key"}) {
            const std::string path = (Dir() / name).string();
            if (RunQuietly(
                    {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", path}) != 0)
                return false;
        }
        const std::string at = std::string("[") + kHost + "]:" + std::to_string(kPort) + " ";
        WriteAll(KnownHosts(), at + ReadAll(Dir() / "host_key.pub"));
        WriteAll(ChangedKnownHosts(), at + ReadAll(Dir() / "other_host_key.pub"));
        WriteAll(NoKnownHosts(), "");
        // The pinned line as the README gives it: whatever the client asks, this key runs the
        // walk-only mode and nothing else.
        WriteAll(Dir() / "authorized_keys", ReadAll(Dir() / "client_key.pub") +
                                                "restrict,command=\"" + std::string(SYLKE_BINARY) +
                                                " --distant\" " +
                                                ReadAll(Dir() / "pinned_key.pub"));
        return true;
    }

    void WriteConfig() const {
        const std::string dir = Dir().string();
        WriteAll(Dir() / "sshd_config",
                 "ListenAddress " + std::string(kHost) + ":" + std::to_string(kPort) +
                     "\nHostKey " + dir + "/host_key\nPidFile " + dir +
                     "/sshd.pid\nAuthorizedKeysFile " + dir +
                     "/authorized_keys\nPermitRootLogin prohibit-password\n"
                     "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                     "UsePAM no\nStrictModes no\nPermitUserEnvironment no\n");
    }

    void StartServer() {
        fs::create_directories("/run/sshd");  // its privilege separation folder
        const std::string config = (Dir() / "sshd_config").string();
        const std::string log = (Dir() / "sshd.log").string();
        sshd_ = ::fork();
        if (sshd_ == 0) {
            // A test program that dies leaves no server behind.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E",
                    log.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int tries = 0; tries < 200; ++tries) {
            if (::waitpid(sshd_, nullptr, WNOHANG) == sshd_) {
                sshd_ = -1;
                why_ = "sshd ended at its start: " + Log();
                return;
            }
            if (Listening()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why_ = "sshd does not listen: " + Log();
    }

    static bool Listening() {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPort);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(s);
        return up;
    }

    TempFolder dir_;
    pid_t sshd_ = -1;
    std::string why_;
};

}  // namespace sylke::test
