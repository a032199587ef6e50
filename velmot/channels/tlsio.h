// TLSIO: a TCP channel that can switch to TLS in the middle of a
// connection (STARTTLS of the line protocols). Until StartTls it is a plain
// TCPIPIO; from then on every byte goes through OpenSSL, with the server's
// certificate checked against the trusted CAs and the host name.
//
// Threads: as TCPIPIO, with one limit: StartTls runs on the thread that
// reads and writes the channel, while nothing else uses it.
#pragma once

#include "velmot/channels/tcpio.h"

#include <memory>

class VELMOT_EXPORT TLSIO : public TCPIPIO {
public:
    TLSIO(char const* ourId, char const* callType, char const* parm);
    ~TLSIO() override;

    bool MakeCall(char const* destination) override;
    int DevGetNumAvail() override;
    int Recv(int socket, char* buf, int len) override;
    int Send(int socket, char const* data, int len) override;

    // The TLS handshake as client on the open connection, waiting at most
    // timeoutMs. The server must show a certificate of a trusted CA (the
    // system's, and those of caFile when given) for `host` (a name, or an
    // address that the certificate lists). False with the reason in `error`;
    // the connection is of no further use then.
    bool StartTls(char const* host, char const* caFile, int timeoutMs, STRING& error);
    // True once the handshake succeeded.
    bool IsEncrypted() const;

private:
    struct STATE;
    std::unique_ptr<STATE> Tls;
};
