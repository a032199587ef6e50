// EMAIL: one plain-text mail with optional attachments, composed as a MIME
// message and handed to an SMTP server; static helpers take a received
// MIME message apart.
//
// The dialogue switches to TLS (STARTTLS) whenever the server offers it and
// the channel can (the channel SendMail makes itself always can; a caller's
// Channel can when it is a TLSIO), with the server's certificate checked;
// a failed switch ends the call, it never goes on in clear. Credentials are
// sent only over TLS, unless AllowPlainAuth says otherwise, and never show
// in the log. Every receiver must be accepted, DATA must be answered 354,
// and every body line that starts with "." is sent with the dot doubled.
// Header fields (sender, its name, receivers, subject, EHLO domain) with a
// line break are refused.
#pragma once

#include "velmot/core/hash.h"
#include "velmot/core/stringarray.h"
#include "velmot/core/strings.h"
#include "velmot/core/vtypes.h"

class BASEIO;

// Called after connecting when EMAIL::Channel is set; false ends the call
// with the text put into reply (size bytes).
using EMAILCONNECTHOOK = bool (*)(BASEIO* channel, char* reply, int size);

class VELMOT_EXPORT EMAIL {
public:
    EMAIL(char const* sender, char const* receiver, char const* subject, char const* body, char const* smtphost);
    ~EMAIL();
    EMAIL(EMAIL const&) = delete;
    EMAIL& operator=(EMAIL const&) = delete;

    // Appends a receiver (blanks and tabs trimmed).
    void AddReceiver(char const* address);
    // Appends an attachment part (data in Base64); a null content type is
    // "application/octet-stream".
    void AddAttachment(char const* contenttype, char const* name, BINARY data);
    // The whole message, lines ending CR LF.
    STRING CreateMailString();
    // The multipart boundary: one that no attachment text contains.
    STRING CreateBoundary();

    // The SMTP dialogue for `message`; 1 when the server accepted it. reply
    // receives the last reply line or an error text (at most replysize - 1
    // bytes). Each reply comes whole (all its lines) within timeout ms, all
    // of them before the data within 8 times that, the answer to the data
    // within 20 s; a reply of more than 64 lines fails the call.
    int SendMail(STRING const& message, char* reply, int replysize, int timeout);
    // Sends CreateMailString() with a 15 s wait; reply (when not null)
    // receives the reply line, at most 255 bytes (fewer when size is
    // smaller and above 0).
    int SendMail(char* reply, int size);

    // The header block, one header value, the body (Base64 or
    // quoted-printable decoded when `encoding` says so).
    static STRING GetHeader(STRING const& message);
    static STRING GetHdrKey(STRING const& text, char const* key);
    static STRING GetBody(STRING const& message, char const* encoding);
    // Appends one record per part ("Content-Type", "Encoding", "Type",
    // "Charset", "Data"); parts of a multipart/alternative part follow it.
    // 1 for a multipart message, else 0.
    static int EnumMimeParts(STRING const& message, HASHLIST& parts);

    STRING Sender;
    STRING SenderName;
    STRING Subject;
    STRING SmtpHost;
    STRING User;
    STRING Password;
    STRING HeloDomain;
    STRING Body;
    STRINGARRAY Attachments;
    STRINGARRAY Receivers;
    BASEIO* Channel = nullptr;             // not owned
    EMAILCONNECTHOOK ConnectHook = nullptr;
    signed char AllowCramMd5 = 0;
    // Sends credentials over a connection without TLS (off: such a call
    // fails before AUTH).
    signed char AllowPlainAuth = 0;
    // Further trusted CAs (a PEM file) for the server's certificate.
    STRING CaFile;

private:
    struct DIALOGUE;
};
