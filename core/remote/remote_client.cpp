#include "core/remote/remote_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "core/error_text.h"
#include "core/remote/distant.h"
#include "core/remote/message_io.h"

// The process environment, passed to posix_spawnp so that ssh inherits this process's variables.
extern char** environ;

namespace sylke {

namespace {

constexpr std::string_view kScheme = "ssh://";
constexpr std::size_t kErrorTail = 4096;  // ssh's standard error kept to word a failure
// poll() timeout, which bounds how long a stop or the silence limit can go unnoticed.
constexpr int kPollMs = 100;              // how soon a stop is seen while waiting

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A user or host name that ssh takes as one, never as an option.
std::string NameProblem(std::string_view name, const char* what) {
    if (name.empty()) return std::string(what) + " vide";
    // A name starting with '-' could be read by ssh as an option.
    if (name.front() == '-') return std::string(what) + " commençant par « - »";
    for (const char c : name)
        if (Blank(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::string(what) + " avec un blanc ou un caractère de contrôle";
    return {};
}

// Splits on blanks only, with no quoting. "ssh -i /k/id" gives three words, and a quoted path with
// a space in it is split in two, quotes kept.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && Blank(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !Blank(text[end])) ++end;
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string ShellWord(const std::string& word) {
    const bool plain = std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':';
    });
    // A non-empty word made only of the listed characters is passed unchanged. Anything else is
    // wrapped in single quotes, with each quote written as '\''. "my prog" becomes 'my prog', and
    // an empty word becomes ''.
    if (plain && !word.empty()) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// 1 to 65535, digits only.
std::optional<unsigned> PortOf(std::string_view port) {
    // More than five characters is refused before any arithmetic, so value cannot overflow.
    // Leading zeros are accepted, so "00022" gives 22.
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

}  // namespace

bool IsRemoteText(std::string_view text) { return text.substr(0, kScheme.size()) == kScheme; }

ParsedAddress ParseRemoteAddress(std::string_view text) {
    ParsedAddress parsed;
    if (!IsRemoteText(text)) {
        parsed.why = "ne commence pas par ssh://";
        return parsed;
    }
    std::string_view rest = text.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        parsed.why = "chemin absolu manquant";
        return parsed;
    }
    std::string_view authority = rest.substr(0, slash);
    RemoteAddress a;
    a.path = std::string(rest.substr(slash));
    // The last '@' separates the user, so in "a@b@host" the user is "a@b". NameProblem does not
    // refuse an '@' in the user.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        a.user = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
        if (std::string why = NameProblem(a.user, "utilisateur"); !why.empty()) {
            parsed.why = why;
            return parsed;
        }
    }
    // An IPv6 address stands in brackets, so that its colons are not a port's.
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // "[::1]:2222" gives host "::1" and port "2222". "[::1]x" and an unclosed bracket are refused.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos ||
            (close + 1 < authority.size() && authority[close + 1] != ':')) {
            parsed.why = "hôte invalide";
            return parsed;
        }
        host = authority.substr(1, close - 1);
        hasPort = close + 1 < authority.size();
        if (hasPort) port = authority.substr(close + 2);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        hasPort = true;
    }
    if (hasPort) {
        const std::optional<unsigned> value = PortOf(port);
        if (!value) {
            parsed.why = "port invalide (1 à 65535)";
            return parsed;
        }
        a.port = *value;
    }
    a.host = std::string(host);
    if (std::string why = NameProblem(a.host, "hôte"); !why.empty()) {
        parsed.why = why;
        return parsed;
    }
    // authority is not empty here, because an empty host was refused above. A colon is allowed in
    // the host only inside brackets.
    if (a.host.find_first_of("@[]/") != std::string::npos ||
        (authority.front() != '[' && a.host.find(':') != std::string::npos)) {
        parsed.why = "hôte invalide";
        return parsed;
    }
    // The path keeps its leading '/' and is measured against PATH_MAX as it is.
    if (a.path.size() > PATH_MAX || a.path.find('\0') != std::string::npos) {
        parsed.why = "chemin trop long ou invalide";
        return parsed;
    }
    parsed.address = std::move(a);
    return parsed;
}

std::string InvalidAddressText(std::string_view text, const std::string& why) {
    return "adresse ssh invalide : " + std::string(text) + " (" + why + ")";
}

// For user u, host h and port 2222 with the default command, this gives: ssh -o BatchMode=yes -p
// 2222 -l u -- h, then "sylke --distant" as one last argument. BatchMode stops ssh from asking for
// a password or passphrase. "--" ends ssh's options, so the host is never taken as one.
std::vector<std::string> SshArguments(const RemoteOptions& options, const RemoteAddress& address) {
    std::vector<std::string> args = Words(options.sshCommand);
    if (args.empty()) args.emplace_back("ssh");
    args.insert(args.end(), {"-o", "BatchMode=yes"});
    if (address.port != 0) args.insert(args.end(), {"-p", std::to_string(address.port)});
    if (!address.user.empty()) args.insert(args.end(), {"-l", address.user});
    args.insert(args.end(), {"--", address.host});
    // One command text, which sshd hands to the user's shell there: a program path with
    // blanks or shell characters is quoted, so that it stays one word and runs nothing else.
    const std::string program = options.remoteProgram.empty() ? "sylke" : options.remoteProgram;
    args.push_back(ShellWord(program) + " --distant");
    return args;
}

// The ssh process and its three pipes. Whatever is sent is written while reading, so that
// neither side can block the other with a full pipe.
class RemoteConnection::Child {
  public:
    // 0, or why ssh could not be started.
    int Spawn(const std::vector<std::string>& args) {
        // The descriptors the child uses (inRead, outWrite, errWrite) are closed in this process
        // when Spawn returns. Only the child then holds them, so output_ and error_ reach their
        // end when ssh exits.
        int in[2], out[2], err[2];
        // A socket for ssh's input: a write to a remote that is gone fails, never raises
        // SIGPIPE in a process that did not ask to ignore it.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return errno;
        ::shutdown(in[0], SHUT_WR);
        ::shutdown(in[1], SHUT_RD);
        UniqueFd inRead(in[0]);
        input_ = UniqueFd(in[1]);
        if (::pipe2(out, O_CLOEXEC) != 0) return errno;
        output_ = UniqueFd(out[0]);
        UniqueFd outWrite(out[1]);
        if (::pipe2(err, O_CLOEXEC) != 0) return errno;
        error_ = UniqueFd(err[0]);
        UniqueFd errWrite(err[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
        // The child gets the signals' default actions, not the scan's ignored SIGPIPE.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        // Without these flags, the default-signal set and the mask above would not take effect.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // pid_ stays -1 on failure, so the destructor and End neither wait for nor signal a
        // process.
        if (rc != 0) pid_ = -1;
        return rc;
    }

    ~Child() {
        input_.Reset();  // the remote ends in order when its input ends
        // ssh gets two seconds to end by itself once its input is closed, then SIGKILL and a wait
        // for it.
        if (pid_ > 0 && !Reap(std::chrono::seconds(2))) {
            ::kill(pid_, SIGKILL);
            Reap(std::chrono::hours(1));
        }
    }

    void Queue(std::string_view bytes) { outgoing_.append(bytes); }
    // Writes what is queued, as far as the pipe takes it now; the rest goes while reading.
    void Push() {
        if (input_.valid() && !outgoing_.empty()) WriteSome();
    }

    // Bytes of ssh's output, 0 at its end, -1 with errno (ECANCELED on a stop, ETIMEDOUT
    // when nothing came for `silence`).
    long Read(char* buffer, std::size_t size, const std::stop_token* stop,
              std::chrono::milliseconds silence) {
        // Silence is measured from the start of each call, so every returned piece of output,
        // Alive frames included, restarts it.
        const auto since = std::chrono::steady_clock::now();
        for (;;) {
            if (std::chrono::steady_clock::now() - since > silence) {
                Kill();
                errno = ETIMEDOUT;
                return -1;
            }
            if (stop != nullptr && stop->stop_requested()) {
                Kill();
                errno = ECANCELED;
                return -1;
            }
            pollfd fds[3];
            nfds_t n = 0;
            fds[n++] = {output_.get(), POLLIN, 0};
            const bool err = error_.valid();
            if (err) fds[n++] = {error_.get(), POLLIN, 0};
            const bool writing = !outgoing_.empty() && input_.valid();
            if (writing) fds[n++] = {input_.get(), POLLOUT, 0};
            if (::poll(fds, n, kPollMs) < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            // fds[1] is standard error when it is watched, and the index moves past it so the next
            // slot is the input socket. The output is always fds[0].
            nfds_t i = 1;
            if (err && fds[i++].revents != 0) DrainError();
            if (writing && fds[i].revents != 0) WriteSome();
            // Output is read when poll reports anything on it, hang-up included, and the read then
            // returns 0 for the end.
            if (fds[0].revents != 0) {
                const ssize_t got = ::read(output_.get(), buffer, size);
                if (got < 0 && errno == EINTR) continue;
                if (got > 0) received_ += static_cast<std::uint64_t>(got);
                return got;
            }
        }
    }

    // After the output ended or failed: the rest of standard error, and how ssh ended
    // (-1: killed or unknown), waiting a little for it.
    int End() {
        input_.Reset();
        output_.Reset();  // a remote still writing then fails at once
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Standard error is read for up to five seconds, until it ends, so the failure text gets
        // the last lines ssh wrote.
        while (error_.valid() && std::chrono::steady_clock::now() < until) {
            pollfd fd{error_.get(), POLLIN, 0};
            if (::poll(&fd, 1, kPollMs) > 0) DrainError();
        }
        if (pid_ > 0 && !Reap(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);  // it did not end when asked: no waiting on it
            Reap(std::chrono::hours(1));
        }
        return status_;
    }

    void Kill() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

    const std::string& ErrorTail() const { return errorTail_; }
    std::uint64_t Received() const { return received_; }

  private:
    void DrainError() {
        char buffer[4096];
        const ssize_t got = ::read(error_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) return;
        if (got <= 0) {
            error_.Reset();
            return;
        }
        errorTail_.append(buffer, static_cast<std::size_t>(got));
        // Only the last kErrorTail bytes are kept, enough for the final messages of ssh or the
        // remote.
        if (errorTail_.size() > kErrorTail) errorTail_.erase(0, errorTail_.size() - kErrorTail);
    }

    void WriteSome() {
        const ssize_t n =
            ::send(input_.get(), outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outgoing_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // outgoing_ is cleared and input_ reset, so Push and Read stop trying to write to the
            // gone remote.
            outgoing_.clear();  // the remote is gone: its output's end says the rest
            input_.Reset();
        }
    }

    // Whether the child was reaped within `wait`.
    bool Reap(std::chrono::steady_clock::duration wait) {
        if (pid_ <= 0) return true;
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_ || (got < 0 && errno != EINTR)) {
                // The exit code when ssh exited, otherwise -1 for a death by signal or a waitpid
                // error such as ECHILD.
                status_ = got == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t pid_ = -1;
    int status_ = -1;
    UniqueFd input_, output_, error_;
    std::string outgoing_;
    std::string errorTail_;
    std::uint64_t received_ = 0;
};

namespace {

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The last line ssh or the remote wrote, for a failure no rule below names.
std::string LastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const std::size_t nl = text.find_last_of('\n');
    std::string line(nl == std::string_view::npos ? text : text.substr(nl + 1));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return line;
}

// The first line, where a program says what went wrong before its usage.
std::string FirstLine(std::string_view text) {
    const std::size_t nl = text.find('\n');
    return LastLine(text.substr(0, nl == std::string_view::npos ? text.size() : nl));
}

}  // namespace

RemoteConnection::RemoteConnection(RemoteOptions options, RemoteAddress address)
    : options_(std::move(options)), address_(std::move(address)) {}

RemoteConnection::~RemoteConnection() = default;

std::uint64_t RemoteConnection::BytesReceived() const { return child_ ? child_->Received() : 0; }

std::string RemoteConnection::HostText() const {
    return address_.user.empty() ? address_.host : address_.user + "@" + address_.host;
}

void RemoteConnection::Fail(std::string text) {
    // Only the first trouble is kept. The failures that follow it are usually consequences of it.
    if (trouble_.empty()) trouble_ = std::move(text);
    if (child_) child_->Kill();
}

bool RemoteConnection::Start() {
    const std::vector<std::string> args = SshArguments(options_, address_);
    child_ = std::make_unique<Child>();
    if (const int error = child_->Spawn(args); error != 0) {
        child_.reset();
        // posix_spawnp reports ENOENT or EACCES when the program could not be found or run, hence
        // the install advice.
        if (error == ENOENT || error == EACCES)
            Fail("ssh vers " + HostText() + " : ssh introuvable : " + args.front() + " (" +
                 ErrorText(error) + ") : installez openssh-client ou réglez ssh= dans sylke.ini");
        else
            Fail("ssh vers " + HostText() + " : impossible de lancer " + args.front() + " (" +
                 ErrorText(error) + ")");
        return false;
    }
    return true;
}

// Frames are only queued here. They are written by Push or while Child::Read waits for output, and
// sent_ counts their bytes.
bool RemoteConnection::Send(const wire::Message& message) {
    if (!trouble_.empty() || !child_) return false;
    const std::string frame = wire::Encode(message);
    sent_ += frame.size();
    child_->Queue(frame);
    return true;
}

void RemoteConnection::FailOnRead(const wire::ReadResult& result, const char* step) {
    // Child::Read returns ECANCELED when the stop token was set, and it has already sent SIGTERM.
    if (result.status == wire::ReadResult::Status::Failed && result.error == ECANCELED) {
        Fail("ssh vers " + HostText() + " : arrêté");
        return;
    }
    if (result.status == wire::ReadResult::Status::Failed && result.error == ETIMEDOUT) {
        // Read already sent SIGTERM on the timeout; End closes the descriptors and reaps ssh
        // before the trouble is worded.
        if (child_) child_->End();
        Fail("ssh vers " + HostText() + " : plus rien reçu depuis " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silence_).count()) +
             " s (" + step + ") : le lien est coupé ou l'hôte ne répond plus");
        return;
    }
    // A stream that is wrong will not get right: the process's end is not waited for.
    if (result.status == wire::ReadResult::Status::Malformed && child_) child_->Kill();
    const int status = child_ ? child_->End() : -1;
    const std::string err = child_ ? child_->ErrorTail() : std::string();
    const std::string host = HostText();
    // Install advice naming this program's version, added to the texts where the remote program is
    // missing or unsuitable.
    const std::string install = "installez sylke >= " + ProgramVersion() + " sur " + address_.host;
    std::string port = address_.port != 0 ? " -p " + std::to_string(address_.port) : "";
    if (Contains(err, "REMOTE HOST IDENTIFICATION HAS CHANGED"))
        return Fail("ssh vers " + host + " : la clé de l'hôte a changé (" + step +
                    ") : si le changement est voulu, ôtez l'ancienne clé (ssh-keygen -R " +
                    address_.host + ") puis ajoutez la nouvelle au fichier known_hosts");
    if (Contains(err, "Host key verification failed"))
        return Fail("ssh vers " + host + " : clé de l'hôte inconnue (" + step +
                    ") : ajoutez-la au fichier known_hosts (ssh-keyscan" + port + " " +
                    address_.host + " >> known_hosts, après l'avoir vérifiée)");
    if (Contains(err, "Permission denied"))
        return Fail("ssh vers " + host + " : clé refusée (" + step +
                    ") : la clé de ssh= doit figurer dans ~/.ssh/authorized_keys de l'utilisateur "
                    "distant");
    // Killed by this side for what it sent, the far end's status says nothing: what it sent
    // does. Text where sylke's first bytes belong is mostly a shell start-up file that writes.
    if (result.status == wire::ReadResult::Status::Malformed)
        return Fail("ssh vers " + host + " : flux invalide (" + step + ") : " + result.what +
                    (greeted_ ? std::string()
                              : " ; un fichier de démarrage du shell distant qui écrit (.bashrc), "
                                "ou un programme qui n'est pas sylke ? " +
                                    install));
    // started is false only when the stream ended cleanly and nothing was ever sent. In that case
    // the lost-connection text leaves out ssh's last line.
    const bool started = result.status != wire::ReadResult::Status::End || sent_ > 0;
    // 127 is the shell's status for a command it could not find.
    if (status == 127 ||
        (status != 0 && (Contains(err, "not found") || Contains(err, "No such file or directory"))))
        return Fail("ssh vers " + host + " : sylke introuvable sur l'hôte (" + step +
                    ") : " + install + " ou réglez sylke_distant= dans sylke.ini");
    // 255 is the status ssh exits with on its own errors, such as a refused or failed connection.
    if (status == 255)
        return Fail("ssh vers " + host + " : connexion impossible (" + step +
                    ") : " + (err.empty() ? "ssh a échoué" : LastLine(err)));
    // A program that ended in failure before any hello is no walk-only sylke: one too old to
    // have the mode, or another program of that name.
    if (!greeted_ && status > 0)
        return Fail("ssh vers " + host + " : pas de mode distant sur l'hôte (" + step + ")" +
                    (err.empty() ? std::string() : " : " + FirstLine(err)) + " ; " + install +
                    " ou réglez sylke_distant= dans sylke.ini");
    switch (result.status) {
        case wire::ReadResult::Status::Failed:
            return Fail("ssh vers " + host + " : lecture impossible (" + step +
                        ") : " + ErrorText(result.error));
        default:
            return Fail("ssh vers " + host + " : connexion perdue (" + step + ")" +
                        (started && !err.empty() ? " : " + LastLine(err) : std::string()));
    }
}

std::optional<wire::Message> RemoteConnection::Next(const char* step, std::stop_token& stop) {
    // Once a trouble is recorded, every later call returns nothing, so callers need to check only
    // for an empty result.
    if (!trouble_.empty() || !input_) return std::nullopt;
    stop_ = &stop;
    // The bytes read since answerFrom_ are checked before each read, so the last frame read may
    // carry an answer past answerLimit_.
    if (input_->BytesRead() - answerFrom_ > answerLimit_) {
        Fail("ssh vers " + HostText() + " : réponse trop grande (" + step + ") : plus de " +
             std::to_string(answerLimit_ >> 20) + " Mio");
        return std::nullopt;
    }
    wire::ReadResult result = input_->Next();
    // Alive messages carry nothing for the caller. Their bytes restart the silence timer in
    // Child::Read, and they are then skipped.
    while (result.Ok() && std::holds_alternative<wire::Alive>(result.message))
        result = input_->Next();
    if (!result.Ok()) {
        FailOnRead(result, step);
        return std::nullopt;
    }
    // A Failure from the far side ends the connection with its reason.
    if (auto* failure = std::get_if<wire::Failure>(&result.message)) {
        Fail("ssh vers " + HostText() + " : le sylke distant a échoué (" + step +
             ") : " + failure->reason);
        return std::nullopt;
    }
    return std::move(result.message);
}

void RemoteConnection::Violation(const char* step, const std::string& what) {
    Fail("ssh vers " + HostText() + " : flux invalide (" + step + ") : " + what);
}

// Starts ssh, sends the request, and takes the far side's hello: true once it speaks this
// protocol.
bool RemoteConnection::Greet(const TreeHasher& hasher, std::stop_token& stop) {
    stop_ = &stop;
    if (!Start()) return false;
    // Each read goes through the child with the current stop_, which Greet and Next set to their
    // caller's token before reading.
    input_ = std::make_unique<wire::MessageInput>([this](char* buffer, std::size_t size) {
        return child_->Read(buffer, size, stop_, silence_);
    });
    // The request is only queued here. Child::Read writes it while it waits for the magic, so a
    // large request cannot block on the pipe.
    Send(wire::Request{hasher.Key(), hasher.Rule(), address_.path});
    if (const wire::ReadResult magic = input_->Magic(); !magic.Ok()) {
        FailOnRead(magic, "connexion");
        return false;
    }
    std::optional<wire::Message> m = Next("connexion", stop);
    if (!m) return false;
    const auto* hello = std::get_if<wire::Hello>(&*m);
    if (hello == nullptr) {
        Violation("connexion", "salut attendu");
        return false;
    }
    // The protocol versions must be equal. The advice says to update whichever side has the older
    // version.
    if (hello->version != wire::kProtocolVersion) {
        // Only the older side can be brought to the other's protocol.
        const std::string program = LastLine(hello->program);
        Fail("ssh vers " + HostText() + " : le sylke de l'hôte (" + program +
             ") parle le protocole " + std::to_string(hello->version) + ", celui-ci le " +
             std::to_string(wire::kProtocolVersion) + " : " +
             (hello->version < wire::kProtocolVersion
                  ? "installez sylke >= " + ProgramVersion() + " sur " + address_.host
                  : "mettez à jour le sylke de cette machine (>= " + program + ")"));
        return false;
    }
    greeted_ = true;
    // From here on, the answer limit counts the walk's bytes, not the hello's.
    answerFrom_ = input_->BytesRead();
    return true;
}

RemoteWalk RemoteConnection::Walk(const TreeHasher& hasher, const WalkCalls& calls,
                                  std::stop_token stop) {
    constexpr const char* kStep = "parcours";
    RemoteWalk walk;
    if (!Greet(hasher, stop)) return walk;
    std::optional<wire::Message> m;
    std::size_t shortTotals = 0;
    bool announced = false;
    std::size_t rows = 0;
    // calls.listed runs at most once, at the first Row or at WalkEnd. After that, a further
    // TopFolder or UnfollowedLink is a violation.
    const auto announce = [&] {
        if (announced) return;
        announced = true;
        if (calls.listed) calls.listed(walk);
    };
    for (;;) {
        m = Next(kStep, stop);
        if (!m) return walk;
        if (const auto* failed = std::get_if<wire::RootFailed>(&*m)) {
            // An error of 0 is taken as EIO, so a failed root never looks like a success.
            walk.rootError = failed->error == 0 ? EIO : failed->error;
        } else if (const auto* listed = std::get_if<wire::RootListed>(&*m)) {
            if (walk.listed || walk.rootError != 0)
                return Violation(kStep, "racine dite deux fois"), walk;
            walk.listed = true;
            walk.fileBytes = listed->fileBytes;
            walk.files = listed->files;
            walk.filesDigest = listed->filesDigest;
            walk.machine = listed->machine;
            walk.dev = listed->dev;
            walk.ino = listed->ino;
        } else if (const auto* top = std::get_if<wire::TopFolder>(&*m)) {
            // Names must be valid and strictly increasing, so sorted and unique: "b" after "a"
            // passes, "a" after "a" does not. Their number is capped at kMaxTopFolders.
            if (!walk.listed || announced || !wire::ValidName(top->name) ||
                (!walk.names.empty() && !(walk.names.back() < top->name)) ||
                walk.names.size() >= kMaxTopFolders)
                return Violation(kStep, "dossier de premier niveau invalide"), walk;
            walk.names.push_back(top->name);
        } else if (const auto* link = std::get_if<wire::UnfollowedLink>(&*m)) {
            if (!walk.listed || announced || !wire::ValidName(link->name) ||
                (!walk.unfollowedLinks.empty() &&
                 !(walk.unfollowedLinks.back().first < link->name)) ||
                walk.unfollowedLinks.size() >= kMaxTopFolders)
                return Violation(kStep, "lien non suivi invalide"), walk;
            walk.unfollowedLinks.emplace_back(link->name, link->owner);
        } else if (const auto* note = std::get_if<wire::ShortTotal>(&*m)) {
            // The count of short totals is capped, so a far side cannot send an unbounded number
            // of them.
            if (++shortTotals > kMaxShortTotals)
                return Violation(kStep, "trop de totaux incomplets"), walk;
            if (calls.shortTotal) calls.shortTotal(note->path, note->reason, note->nothingRead);
        } else if (const auto* row = std::get_if<wire::Row>(&*m)) {
            announce();
            // Row number i is the total of walk.names[i]. More rows than names is a violation.
            if (rows >= walk.names.size()) return Violation(kStep, "ligne en trop"), walk;
            FolderOutcome outcome;
            outcome.bytes = row->bytes;
            outcome.files = row->files;
            outcome.digest = row->digest;
            if (calls.row) calls.row(rows, outcome);
            ++rows;
        } else if (std::holds_alternative<wire::WalkEnd>(*m)) {
            announce();
            // Every name needs its row. The only end without a listing is one where RootFailed
            // came first.
            if (rows != walk.names.size() || (!walk.listed && walk.rootError == 0))
                return Violation(kStep, "parcours incomplet"), walk;
            return walk;
        } else {
            return Violation(kStep, "message inattendu"), walk;
        }
    }
}

std::optional<std::vector<RemoteFolder>> RemoteConnection::Entries(
    const std::vector<std::pair<std::string, bool>>& pathsFilesOnly, std::stop_token stop) {
    // All queries are sent before any answer is read, so the far side answers them back to back.
    if (!AskEntries(pathsFilesOnly)) return std::nullopt;
    return TakeEntries(pathsFilesOnly.size(), stop);
}

bool RemoteConnection::AskEntries(const std::vector<std::pair<std::string, bool>>& pathsFilesOnly) {
    for (const auto& [path, filesOnly] : pathsFilesOnly)
        if (!Send(wire::EntriesQuery{path, filesOnly})) return false;
    // Push writes what the socket takes now. Child::Read writes the rest while the answers come
    // in.
    if (child_) child_->Push();
    return true;
}

std::optional<std::vector<RemoteFolder>> RemoteConnection::TakeEntries(std::size_t count,
                                                                       std::stop_token stop) {
    constexpr const char* kStep = "localisation";
    // The answer limit applies to this batch of answers alone.
    if (input_) answerFrom_ = input_->BytesRead();
    std::vector<RemoteFolder> folders;
    // The reservation is capped, so a large count does not reserve memory before any answer
    // arrives.
    folders.reserve(std::min<std::size_t>(count, 4096));
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<wire::Message> m = Next(kStep, stop);
        if (!m) return std::nullopt;
        const auto* begin = std::get_if<wire::EntriesBegin>(&*m);
        if (begin == nullptr) return Violation(kStep, "début de dossier attendu"), std::nullopt;
        RemoteFolder folder;
        folder.error = begin->error;
        folder.mode = begin->mode;
        folder.uid = begin->uid;
        folder.gid = begin->gid;
        for (;;) {
            m = Next(kStep, stop);
            if (!m) return std::nullopt;
            if (std::holds_alternative<wire::EntriesEnd>(*m)) break;
            auto* entry = std::get_if<wire::Entry>(&*m);
            // An entry named "." with an error means the far side's listing broke off. It sets the
            // folder's error and is not kept as an entry.
            const bool brokenOff = entry != nullptr && entry->name == "." && entry->error != 0;
            if (entry == nullptr || (!brokenOff && !wire::ValidName(entry->name)) ||
                folder.entries.size() >= kMaxFolderEntries)
                return Violation(kStep, "entrée invalide"), std::nullopt;
            if (brokenOff) {
                folder.error = entry->error;
                continue;
            }
            folder.entries.push_back(std::move(*entry));
        }
        folders.push_back(std::move(folder));
    }
    return folders;
}

std::optional<HashedSlice> RemoteConnection::Hashes(const SliceToHash& what, std::stop_token stop) {
    constexpr const char* kStep = "contenu";
    for (const std::string& name : what.folders)
        if (!Send(wire::HashFolder{name})) return std::nullopt;
    if (!Send(wire::HashQuery{what.slices, what.slice, what.rootFiles})) return std::nullopt;
    // child_ is set here, since the Send calls above returned true.
    child_->Push();
    answerFrom_ = input_->BytesRead();
    HashedSlice slice;
    for (;;) {
        std::optional<wire::Message> m = Next(kStep, stop);
        if (!m) return std::nullopt;
        if (std::holds_alternative<wire::HashEnd>(*m)) break;
        if (slice.files.size() + slice.problems.size() >= kMaxFolderEntries)
            return Violation(kStep, "trop de fichiers"), std::nullopt;
        if (auto* file = std::get_if<wire::FileHash>(&*m)) {
            slice.files.push_back({std::move(file->path), file->size, file->hash});
        } else if (auto* problem = std::get_if<wire::FileProblem>(&*m)) {
            // A fault number beyond the highest fault defined locally cannot be turned into a
            // ContentFault.
            if (problem->fault > static_cast<std::uint8_t>(ContentFault::FolderUnread))
                return Violation(kStep, "défaut inconnu"), std::nullopt;
            slice.problems.push_back({std::move(problem->path), ContentSide::Mirror,
                                      static_cast<ContentFault>(problem->fault), problem->error});
        } else {
            return Violation(kStep, "message inattendu"), std::nullopt;
        }
    }
    // Sorted by path, so the result does not depend on the order in which the far side sent the
    // files.
    std::sort(slice.files.begin(), slice.files.end(),
              [](const HashedFile& a, const HashedFile& b) { return a.path < b.path; });
    return slice;
}

}  // namespace sylke
