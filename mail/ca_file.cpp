/*
 * Reads a file of trusted authorities and checks that it holds PEM certificates, giving back
 * either the text or a French message naming the file. ReadCaFile opens without blocking, refuses
 * anything but a regular file, bounds the size by fstat and again by the bytes actually read, then
 * hands the text to CheckPem, which parses it with OpenSSL and tells the normal end of text from a
 * damaged block by the last queued error.
 */
#include "mail/ca_file.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <system_error>

#include "text/visible_text.h"

namespace sylke {

namespace {

// Closes the file however the reading ends.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }

  private:
    int fd_;
};

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

std::string ErrorText(int error) { return std::generic_category().message(error); }

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "un dossier";
    if (S_ISFIFO(mode)) return "un tube nommé";
    if (S_ISSOCK(mode)) return "une socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "un périphérique";
    return "d'un type inconnu";
}

// Empty when the text holds PEM certificates and nothing damaged, otherwise why not.
std::string CheckPem(const std::string& pem) {
    // The bound follows from BIO_new_mem_buf taking an int length.
    if (pem.size() > INT_MAX) return "trop grand";
    const std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return "illisible (mémoire insuffisante)";
    // Cleared first so that the error examined after the loop comes from this parsing alone.
    ERR_clear_error();
    int certificates = 0;
    while (const std::unique_ptr<X509, X509Deleter> certificate{
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        ++certificates;
    }
    // The loop ends at the end of the text (PEM_R_NO_START_LINE) or at a damaged block.
    const unsigned long last = ERR_peek_last_error();
    const bool damaged = last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (damaged) return "certificat PEM abîmé";
    if (certificates == 0) return "aucun certificat PEM";
    return {};
}

}  // namespace

CaFile ReadCaFile(const std::string& path) {
    const std::string named = "fichier d'autorités TLS (ca_smtp) " + VisibleText(path);
    CaFile result;
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; O_NOCTTY keeps a terminal
    // device from becoming the controlling one.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsValid()) {
        // errno is copied before the string building below, which calls other functions.
        const int error = errno;
        result.error = named + (error == ENOENT ? " introuvable" : " illisible") + " (" +
                       ErrorText(error) + ")";
        return result;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        result.error = named + " illisible (" + ErrorText(errno) + ")";
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.error = named + " : n'est pas un fichier (" + KindOf(status.st_mode) + ")";
        return result;
    }
    const std::string tooBig =
        named + " : trop grand (plus de " + std::to_string(kMaxCaFileSize / 1024) + " Kio)";
    if (static_cast<std::size_t>(status.st_size) > kMaxCaFileSize) {
        result.error = tooBig;
        return result;
    }
    // One byte more than the bound tells a file that grew since fstat.
    std::string text(kMaxCaFileSize + 1, '\0');
    std::size_t got = 0;
    // Reads until end of file or until the buffer of kMaxCaFileSize + 1 bytes is full; EINTR
    // retries, any other error ends the reading.
    while (got < text.size()) {
        const ssize_t n = ::read(file.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = named + " illisible (" + ErrorText(errno) + ")";
            return result;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Only a file that grew past the bound fills the extra byte, e.g. 1048577 bytes read.
    if (got > kMaxCaFileSize) {
        result.error = tooBig;
        return result;
    }
    // Drops the unused zeros of the buffer, so that CheckPem sees exactly the bytes read.
    text.resize(got);
    if (std::string why = CheckPem(text); !why.empty()) {
        result.error = named + " : " + why;
        return result;
    }
    result.pem = std::move(text);
    return result;
}

}  // namespace sylke
