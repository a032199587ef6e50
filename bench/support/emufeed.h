// The xterm benchmarks' direct road: a stream decoded from UTF-8 as the
// session's received-data road decodes it (in pieces of 64 KB, a character
// cut between two pieces carried over), and the decoded text handed to the
// emulation in pieces of 4096 characters inside one drawing bracket.
#pragma once

#include "program/session/session.h"

#include "velmot/core/unicode.h"
#include "velmot/core/wstring.h"

#include <algorithm>
#include <string>

namespace benchsupport {

inline std::wstring DecodeUtf8(std::string const& data)
{
    std::wstring wide;
    UNICODE_UTF8STATE state{};
    for (size_t at = 0; at < data.size(); at += 65536) {
        WSTRING decoded;
        UNICODE::GetInstance()->Utf8Decoder(data.data() + at, std::min<size_t>(65536, data.size() - at), decoded,
                                            &state);
        wide.append(decoded.Buf(), size_t(decoded.Length()));
    }
    return wide;
}

inline void FeedEmulation(SESSION& s, std::wstring const& wide)
{
    s.Screen.Do(VIODO_DRAWBRACKET, 1, 0);
    for (size_t at = 0; at < wide.size(); at += 4096)
        s.EmuLayer.conputws(wide.data() + at, static_cast<long>(std::min<size_t>(4096, wide.size() - at)));
    s.Screen.Do(VIODO_DRAWBRACKET, 0, 0);
}

} // namespace benchsupport
