// libFuzzer entry for HTTP responses: any bytes, fed in pieces of a size
// the first byte picks, go through the response decoder (headers, lengths,
// chunks), then the gzip and line-end pass, the header readers, cookies,
// challenges and links. Never a crash, an assertion or a response past the
// limit.
#include "tests/fuzz/fuzzcheck.h"
#include "velmot/channels/webget.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t kLimit = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 2)
        return 0;
    int32_t const piece = 1 + data[0] % 200;
    bool const head = data[1] & 1;
    char const* bytes = reinterpret_cast<char const*>(data) + 2;
    int32_t const n = static_cast<int32_t>(size - 2);

    STRING out("HTTP/1.1 200 OK\n");
    WEBRESPONSE response(out, head, kLimit, nullptr, 0);
    for (int32_t i = 0; i < n && response.State() != WEBRESPONSE::DONE && response.State() != WEBRESPONSE::FAILED;
         i += piece)
        response.Feed(bytes + i, std::min(piece, n - i));
    Check(out.Length() <= kLimit);
    Check(response.State() != WEBRESPONSE::FAILED || response.Problem() != nullptr);

    WEBGET web(nullptr, 0);
    web.MaxBytes = kLimit;
    web.Beautify(out);
    Check(out.Length() <= kLimit + 64);

    STRING cookies("a=1");
    WEBGET::AddCookies(cookies, out.Buf());
    for (int k = 0; k < 4; ++k) {
        STRING const challenge = WEBGET::GetHdrKey(out.Buf(), "WWW-Authenticate", k);
        if (challenge.IsEmpty())
            break;
        web.GetHostAuth(challenge.Buf(), "user:pass", "/doc");
    }
    STRING const location = WEBGET::GetHdrKeyOld(out.Buf(), "Location", 0);
    STRING host, document;
    WEBGET::UrlToHostDoc(location.Buf(), host, document, "base", "/a/b/");
    WEBGET::HostDocToUrl("h", location.Buf(), "http://h/a/b.html");
    WEBGET::GetHeader(out.Buf());
    WEBGET::GetBody(out.Buf());
    gUserPass.DeleteItem(host.Buf());
    return 0;
}
