/*
 * Starts a throwaway Postfix instance on the loopback for the mail tests, configured entirely by
 * files written into a fresh temporary folder, and removes it in the destructor. The constructor
 * makes the folder, gives its data and mail subfolders to the postfix user, and picks two ports.
 * It then writes main.cf and master.cf, runs postfix start, and polls both ports until they accept
 * connections. On any failure it stops postfix and throws with the start log and maillog. Tests
 * send to Port() or TlsPort() and read mail back with Delivered(), which polls the one virtual
 * maildir; copying is deleted because the object owns the running instance and its folder.
 */
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mail/UniqueSocket.h"

namespace sylke::test {

// A private Postfix instance on 127.0.0.1 (postfix -c DIR), in a temporary folder that goes
// away with it: smtpd in clear on Port(), and with TLS from the first byte (the test
// certificate "localhost") on TlsPort(). Mail for example.org and exämple.org lands in one
// maildir, other domains are refused as relaying. Postfix needs root: check CanRun() first.
class PostfixServer {
  public:
    // All three are needed: effective root, the postfix binary at its fixed path, and a postfix
    // account. The constructor dereferences the getpwnam result without checking it, so a caller
    // must check this first.
    static bool CanRun() {
        return ::geteuid() == 0 && std::filesystem::exists("/usr/sbin/postfix") &&
               ::getpwnam("postfix") != nullptr;
    }

    // certs: the folder of make_test_certs.sh. tlsPort 0: a free port.
    PostfixServer(const std::filesystem::path& certs, std::uint16_t tlsPort = 0) {
        // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the real folder
        // path.
        char pattern[] = "/tmp/sylke-postfix-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
        dir_ = pattern;
        // Mode 0755 lets Postfix processes running as the postfix user traverse the folder to
        // reach queue, data and mail.
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        const passwd* owner = ::getpwnam("postfix");
        // queue stays owned by root; data and mail are handed over below because the daemons and
        // the virtual agent write there as the postfix uid and gid named in main.cf.
        for (const char* sub : {"queue", "data", "mail"}) {
            std::filesystem::create_directory(dir_ / sub);
        }
        for (const char* sub : {"data", "mail"}) {
            if (::chown((dir_ / sub).c_str(), owner->pw_uid, owner->pw_gid) != 0) {
                throw std::runtime_error("cannot give the mail folders to postfix");
            }
        }
        // FreePort closes its probe before returning, so the port is only likely to be free; if
        // something else takes it first, Listening fails and the constructor throws.
        port_ = FreePort();
        // A caller may fix the TLS port; only zero asks for a free one.
        tlsPort_ = tlsPort != 0 ? tlsPort : FreePort();
        const std::string d = dir_.string();
        // maillog_file sends the logs to a file that Log() can read. With mydestination empty and
        // the two virtual_mailbox_domains (the second in its ASCII form), mail for both goes to
        // the virtual agent. static:box/ maps every recipient to the maildir mail/box/, the
        // trailing slash selecting maildir format.
        std::ofstream(dir_ / "main.cf")
            << "compatibility_level = 3.6\n"
            << "queue_directory = " << d << "/queue\n"
            << "data_directory = " << d << "/data\n"
            << "maillog_file = " << d << "/maillog\nmaillog_file_prefixes = " << d << "\n"
            << "mail_owner = postfix\ninet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
            << "myhostname = postfix.test\nmydestination =\nmynetworks = 127.0.0.0/8\n"
            << "alias_maps =\nalias_database =\nsmtputf8_enable = yes\n"
            // Relaying is refused even to the loopback: another domain is a refused RCPT.
            << "smtpd_relay_restrictions = reject_unauth_destination\n"
            << "virtual_mailbox_domains = example.org, xn--exmple-cua.org\n"
            << "virtual_mailbox_base = " << d << "/mail\nvirtual_mailbox_maps = static:box/\n"
            << "virtual_uid_maps = static:" << owner->pw_uid << "\n"
            << "virtual_gid_maps = static:" << owner->pw_gid << "\n"
            << "smtpd_tls_chain_files = " << (certs / "localhost.key").string() << ", "
            << (certs / "localhost.pem").string() << "\n";
        // Two smtpd listeners on the chosen ports. The second uses wrappermode, so TLS starts at
        // the first byte, and encrypt, so no clear session is accepted there; the internal
        // services Postfix needs to queue and deliver follow.
        std::ofstream master(dir_ / "master.cf");
        master << "127.0.0.1:" << port_ << " inet n - n - - smtpd\n"
               << "127.0.0.1:" << tlsPort_
               << " inet n - n - - smtpd -o smtpd_tls_wrappermode=yes"
                  " -o smtpd_tls_security_level=encrypt\n";
        for (const char* service :
             {"pickup unix n - n 60 1 pickup",  "cleanup unix n - n - 0 cleanup",
              "qmgr unix n - n 300 1 qmgr",     "rewrite unix - - n - - trivial-rewrite",
              "bounce unix - - n - 0 bounce",   "defer unix - - n - 0 bounce",
              "trace unix - - n - 0 bounce",    "verify unix - - n - 1 verify",
              "flush unix n - n 1000? 0 flush", "proxymap unix - - n - - proxymap",
              "smtp unix - - n - - smtp",       "relay unix - - n - - smtp",
              "error unix - - n - - error",     "retry unix - - n - - error",
              "discard unix - - n - - discard", "local unix - n n - - local",
              "virtual unix - n n - - virtual", "anvil unix - - n - 1 anvil",
              "scache unix - - n - 1 scache",   "postlog unix-dgram n - n - 1 postlogd",
              "showq unix n - n - - showq",     "tlsmgr unix - - n 1000? 1 tlsmgr"}) {
            master << service << "\n";
        }
        // Closing flushes master.cf before postfix reads it; the unnamed main.cf stream was
        // already flushed when its statement ended.
        master.close();
        // Postfix's own output goes to start.log, so a failed start can be reported through Log().
        const std::string start =
            "/usr/sbin/postfix -c '" + d + "' start >'" + d + "/start.log' 2>&1";
        // A zero exit from postfix start does not prove the listeners are up, so each port is
        // polled for up to about 10 s. Stop runs here because a constructor that throws never
        // reaches the destructor.
        if (std::system(start.c_str()) != 0 || !Listening(port_) || !Listening(tlsPort_)) {
            Stop();
            throw std::runtime_error("postfix did not start: " + Log());
        }
    }

    // Postfix is stopped before its folder is deleted, and remove_all gets an error_code so the
    // destructor never throws.
    ~PostfixServer() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    PostfixServer(const PostfixServer&) = delete;
    PostfixServer& operator=(const PostfixServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::uint16_t TlsPort() const { return tlsPort_; }

    // The messages delivered so far, waiting up to 20 s for `count` of them.
    std::vector<std::string> Delivered(std::size_t count) const {
        std::vector<std::string> messages;
        for (int wait = 0; wait < 200; ++wait) {
            messages.clear();
            std::error_code error;
            for (const auto& entry :
                 std::filesystem::directory_iterator(dir_ / "mail" / "box" / "new", error)) {
                std::ifstream in(entry.path(), std::ios::binary);
                messages.emplace_back(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
            }
            if (messages.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return messages;
    }

    // start.log comes first, then maillog; a file that does not exist adds nothing.
    std::string Log() const {
        std::string log;
        for (const char* name : {"start.log", "maillog"}) {
            std::ifstream in(dir_ / name, std::ios::binary);
            log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return log;
    }

  private:
    // Binding to port 0 on the loopback makes the kernel choose an unused port, which getsockname
    // then reads back.
    static std::uint16_t FreePort() {
        UniqueSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no free port");
        }
        return ntohs(address.sin_port);
    }

    // A fresh socket is made for each try, because a socket whose connect failed cannot be reused;
    // 100 tries 100 ms apart give about 10 s.
    static bool Listening(std::uint16_t port) {
        for (int wait = 0; wait < 100; ++wait) {
            UniqueSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void Stop() {
        if (dir_.empty()) return;
        const std::string stop =
            "/usr/sbin/postfix -c '" + dir_.string() + "' stop >/dev/null 2>&1";
        // The exit status is ignored: stopping an instance that never came up fails without harm.
        [[maybe_unused]] const int ignored = std::system(stop.c_str());
    }

    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    std::uint16_t tlsPort_ = 0;
};

}  // namespace sylke::test
