#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace sylke {

// The TLS state of one client connection, over memory buffers: the caller moves the bytes
// between the socket and Feed/TakeOutput, so that every wait stays under its own time-outs.
// The server's certificate must chain to a trusted authority and name the server.
class TlsSession {
  public:
    enum class Result { kDone, kWantInput, kClosed, kFailed };

    // serverName as the user typed it: a host name, or an IPv4 or IPv6 address. An empty
    // caPem trusts the system's store; otherwise only the authorities in that PEM text.
    // A server that offers less than TLS 1.3, or TLS 1.2 with ECDHE and an AEAD cipher,
    // fails the handshake, with what it offered in FailureText.
    TlsSession(std::string_view serverName, const std::string& caPem);

    // False when the session could not be set up; FailureText says why.
    bool IsValid() const { return ssl_ != nullptr; }

    Result Handshake();
    // All of data, or a failure.
    Result Write(std::string_view data);
    // Appends what could be decrypted; kWantInput when nothing could.
    Result Read(std::string& out);

    // Bytes received from the server.
    void Feed(std::string_view bytes);
    // Bytes to send to the server, taken out of the session.
    std::string TakeOutput();

    // Queues close_notify when the session is in a state to say it.
    void Shutdown();

    // Why the last operation failed, in words for the user.
    const std::string& FailureText() const { return failure_; }

  private:
    Result Classify(int returned, const char* during);

    struct ContextDeleter {
        void operator()(SSL_CTX* context) const;
    };
    struct SslDeleter {
        void operator()(SSL* ssl) const;
    };

    std::unique_ptr<SSL_CTX, ContextDeleter> context_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    BIO* input_ = nullptr;   // owned by ssl_
    BIO* output_ = nullptr;  // owned by ssl_
    std::string failure_;
    bool established_ = false;
    bool broken_ = false;
};

}  // namespace sylke
