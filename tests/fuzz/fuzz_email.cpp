// libFuzzer entry for the mail sender's input: with the first byte even,
// the rest is a received message taken apart by EnumMimeParts and decoded
// part by part; with it odd, the rest is what an SMTP server answers (in
// pieces of a size the second byte picks) to a whole dialogue with
// authentication. Never a crash, an assertion or a reply past its buffer.
#include "tests/fuzz/fuzzcheck.h"
#include "velmot/channels/email.h"
#include "velmot/channels/ios.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A channel whose device gives the fuzzer's bytes and swallows writes.
class FEEDIO : public BASEIO {
public:
    FEEDIO(char const* data, int len, int piece)
        : BASEIO("fuzz", "", "", BASEIO_DEVICE_DELAYED_START | BASEIO_DEVICE_NO_DAEMON), Data(data), Left(len),
          Piece(piece)
    {
        ConstructorDone.Post();
    }
    ~FEEDIO() override { KillDaemon(1); }
    bool DevRead(char* buf, int* len, int) override
    {
        int const n = std::min({*len, Left, Piece});
        *len = n;
        memcpy(buf, Data, static_cast<size_t>(n));
        Data += n;
        Left -= n;
        return n > 0;
    }
    bool DevWrite(char const*, int) override { return true; }
    int DevGetNumAvail() override { return 0; }
    bool DevIsConnected() override { return Left > 0; }
    bool IsUpAndRunning() override { return true; }
    bool MakeCall(char const*) override { return true; }
    bool AcceptCall() override { return false; }
    bool DropCall() override { return true; }

private:
    char const* Data;
    int Left;
    int Piece;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 2 || size > (1 << 20))
        return 0;
    char const* bytes = reinterpret_cast<char const*>(data) + 2;
    int const n = static_cast<int>(size - 2);
    if ((data[0] & 1) == 0) {
        HASHLIST parts;
        int const multipart = EMAIL::EnumMimeParts(STRING(BINARY(bytes, n)), parts);
        Check(multipart == 0 || multipart == 1);
        for (int i = 0; i < parts.NumItems(); ++i) {
            HASH& part = *parts[i];
            STRING const body = EMAIL::GetBody(part["Data"], part["Encoding"].Buf());
            Check(body.Length() <= part["Data"].Length());
        }
        return 0;
    }
    FEEDIO io(bytes, n, 1 + data[1] % 64);
    EMAIL mail("joe@sender.invalid", "ann@receiver.invalid", "Subject", "Body\n.\n", "host:25");
    mail.AddReceiver("bob@receiver.invalid");
    mail.AddAttachment(nullptr, "a.bin", BINARY("\x01\x02", 2));
    mail.Channel = &io;
    mail.User = "user";
    mail.Password = "password";
    mail.AllowPlainAuth = 1;
    mail.AllowCramMd5 = (data[1] & 0x80) ? 1 : 0;
    char reply[64];
    memset(reply, 'x', sizeof reply);
    int const result = mail.SendMail(mail.CreateMailString(), reply, 40, 5);
    Check(result == 0 || result == 1);
    Check(memchr(reply, '\0', 40) != nullptr);
    Check(reply[40] == 'x');
    return 0;
}
