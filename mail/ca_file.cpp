#include "mail/ca_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "mail/visible_text.h"

namespace sylke {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

}  // namespace

std::string CheckCaFile(const std::string& path) {
    const std::string named = "fichier d'autorités TLS (ca_smtp) " + VisibleText(path);
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) {
        const int error = errno;
        return named + (error == ENOENT ? " introuvable" : " illisible") + " (" +
               std::generic_category().message(error) + ")";
    }
    struct stat status {};
    if (::fstat(::fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        return named + " : n'est pas un fichier";
    }
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_fp(file.get(), BIO_NOCLOSE));
    if (!bio) return named + " illisible (mémoire insuffisante)";
    ERR_clear_error();
    int certificates = 0;
    while (const std::unique_ptr<X509, X509Deleter> certificate{
               PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        ++certificates;
    }
    // The loop ends at the end of the file (PEM_R_NO_START_LINE) or at a damaged block.
    const unsigned long last = ERR_peek_last_error();
    const bool damaged = last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (std::ferror(file.get())) {
        return named + " illisible (" + std::generic_category().message(errno) + ")";
    }
    if (damaged) return named + " : certificat PEM abîmé";
    if (certificates == 0) return named + " : aucun certificat PEM";
    return {};
}

}  // namespace sylke
