#include "mail/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

namespace sylke {

namespace {

// The reason of the newest error queued by OpenSSL on this thread, then the queue emptied.
std::string TakeSslError() {
    std::string reason;
    while (const unsigned long code = ERR_get_error()) {
        const char* text = ERR_reason_error_string(code);
        reason = text != nullptr ? text : "error " + std::to_string(code);
    }
    return reason.empty() ? "erreur inconnue" : reason;
}

std::string VerifyFailureText(long result) {
    const char* plain = nullptr;
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            plain = "certificat expiré";
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            plain = "certificat pas encore valide";
            break;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            plain = "autorité de certification inconnue";
            break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            plain = "le certificat est celui d'un autre nom que le serveur";
            break;
        default:
            break;
    }
    std::string text = "vérification TLS échouée : ";
    if (plain != nullptr) {
        text.append(plain).append(" (").append(X509_verify_cert_error_string(result)).append(")");
    } else {
        text.append(X509_verify_cert_error_string(result));
    }
    return text;
}

// Offered first: what the session is allowed to use under TLS 1.2. The rest follow only so
// that a server with nothing better names what it has; the handshake then stops before
// a word of the mail (TLS 1.2 Finished covers the offer, so no one in the middle can
// pick a weak suite for a server that has a strong one).
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:ALL:!aNULL:!eNULL:!PSK:!SRP";

// The suite the server chose; during the handshake it is not yet the current one.
const SSL_CIPHER* ChosenCipher(const SSL* ssl) {
    const SSL_CIPHER* pending = SSL_get_pending_cipher(ssl);
    return pending != nullptr ? pending : SSL_get_current_cipher(ssl);
}

// TLS 1.3 as OpenSSL offers it; under TLS 1.2 an ephemeral key exchange (a stolen server
// key opens no recorded mail) and an authenticated cipher.
bool IsStrongEnough(const SSL* ssl) {
    if (SSL_version(ssl) >= TLS1_3_VERSION) return true;
    const SSL_CIPHER* cipher = ChosenCipher(ssl);
    if (cipher == nullptr || SSL_CIPHER_get_kx_nid(cipher) != NID_kx_ecdhe) return false;
    const int nid = SSL_CIPHER_get_cipher_nid(cipher);
    return nid == NID_aes_128_gcm || nid == NID_aes_256_gcm || nid == NID_chacha20_poly1305;
}

// Called for each certificate of the server's chain, after the server chose its suite:
// the earliest point where the handshake can still be broken off with an alert.
int VerifyWithStrongSuite(int preverified, X509_STORE_CTX* store) {
    const auto* ssl = static_cast<const SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl != nullptr && !IsStrongEnough(ssl)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return preverified;
}

std::string WeakSuiteText(const SSL* ssl) {
    const SSL_CIPHER* cipher = ChosenCipher(ssl);
    return std::string("chiffrement TLS trop faible proposé par le serveur : ") +
           SSL_get_version(ssl) + " " + (cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "?") +
           " (il faut TLS 1.3, ou TLS 1.2 avec ECDHE et AES-GCM ou ChaCha20-Poly1305)";
}

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The authorities of a PEM text, in place of the system's. False when none could be taken.
bool TrustOnly(SSL_CTX* context, const std::string& pem) {
    if (pem.size() > INT_MAX) return false;
    const std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (!bio || store == nullptr) return false;
    int added = 0;
    while (const std::unique_ptr<X509, X509Deleter> certificate{
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        if (X509_STORE_add_cert(store, certificate.get()) != 1) return false;
        ++added;
    }
    ERR_clear_error();
    return added > 0;
}

bool IsAddress(const std::string& name) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

}  // namespace

void TlsSession::ContextDeleter::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

void TlsSession::SslDeleter::operator()(SSL* ssl) const { SSL_free(ssl); }

TlsSession::TlsSession(std::string_view serverName, const std::string& caPem) {
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_) {
        failure_ = "TLS indisponible : " + TakeSslError();
        return;
    }
    SSL_CTX* context = context_.get();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyWithStrongSuite);
    if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1) {
        failure_ = "TLS indisponible : " + TakeSslError();
        return;
    }
    const bool loaded =
        caPem.empty() ? SSL_CTX_set_default_verify_paths(context) == 1 : TrustOnly(context, caPem);
    if (!loaded) {
        failure_ = caPem.empty() ? "autorités TLS du système illisibles : " + TakeSslError()
                                 : "fichier d'autorités TLS inutilisable : " + TakeSslError();
        return;
    }
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context));
    if (!ssl) {
        failure_ = "TLS indisponible : " + TakeSslError();
        return;
    }
    const std::string name(serverName);
    const bool named = IsAddress(name) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()),
                                                                       name.c_str()) == 1
                                       : SSL_set_tlsext_host_name(ssl.get(), name.c_str()) == 1 &&
                                             SSL_set1_host(ssl.get(), name.c_str()) == 1;
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(BIO_s_mem());
    if (!named || input == nullptr || output == nullptr) {
        BIO_free(input);
        BIO_free(output);
        failure_ = "TLS indisponible pour " + name + " : " + TakeSslError();
        return;
    }
    // An empty buffer means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(input, -1);
    BIO_set_mem_eof_return(output, -1);
    SSL_set_bio(ssl.get(), input, output);
    SSL_set_connect_state(ssl.get());
    input_ = input;
    output_ = output;
    ssl_ = std::move(ssl);
}

TlsSession::Result TlsSession::Handshake() {
    ERR_clear_error();
    const int returned = SSL_do_handshake(ssl_.get());
    if (returned == 1) {
        established_ = true;
        return Result::kDone;
    }
    const Result result = Classify(returned, "négociation TLS échouée");
    if (result == Result::kFailed) {
        const long verified = SSL_get_verify_result(ssl_.get());
        if (verified == X509_V_ERR_APPLICATION_VERIFICATION) {
            failure_ = WeakSuiteText(ssl_.get());
        } else if (verified != X509_V_OK) {
            failure_ = VerifyFailureText(verified);
        }
    }
    return result;
}

TlsSession::Result TlsSession::Write(std::string_view data) {
    while (!data.empty()) {
        ERR_clear_error();
        const int size = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
        const int written = SSL_write(ssl_.get(), data.data(), size);
        if (written <= 0) return Classify(written, "erreur TLS à l'envoi");
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return Result::kDone;
}

TlsSession::Result TlsSession::Read(std::string& out) {
    ERR_clear_error();
    char buffer[4096];
    const int got = SSL_read(ssl_.get(), buffer, sizeof buffer);
    if (got <= 0) return Classify(got, "erreur TLS à la réception");
    out.append(buffer, static_cast<std::size_t>(got));
    return Result::kDone;
}

void TlsSession::Feed(std::string_view bytes) {
    if (!bytes.empty()) BIO_write(input_, bytes.data(), static_cast<int>(bytes.size()));
}

std::string TlsSession::TakeOutput() {
    std::string out;
    char buffer[4096];
    for (int got; (got = BIO_read(output_, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

void TlsSession::Shutdown() {
    // After a fatal error the session must not speak again.
    if (ssl_ && established_ && !broken_) SSL_shutdown(ssl_.get());
}

TlsSession::Result TlsSession::Classify(int returned, const char* during) {
    switch (SSL_get_error(ssl_.get(), returned)) {
        case SSL_ERROR_WANT_READ:
            return Result::kWantInput;
        case SSL_ERROR_ZERO_RETURN:
            broken_ = true;
            failure_ = "connexion TLS fermée par le serveur";
            return Result::kClosed;
        default:
            broken_ = true;
            failure_ = std::string(during) + " : " + TakeSslError();
            return Result::kFailed;
    }
}

}  // namespace sylke
