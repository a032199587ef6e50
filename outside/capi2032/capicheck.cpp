#include "outside/capi2032/capicheck.h"

#include "outside/capi2032/capilib.h"
#include "outside/capi2032/capimsg.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace capicheck {

namespace {

// libcapi20's reader follows the length bytes it finds and never looks at
// the message's own length: a structure that claims more than the message
// holds sends it past the end. The message is read from a copy followed by
// zeros; past the message every length byte is then 0, so the reader goes
// at most one structure's length (3 + 65535) and a byte per parameter
// beyond it.
constexpr size_t kPadding = 3 + 0xFFFF + 256;

bool KnownPut(uint8_t command, uint8_t sub)
{
    using namespace capimsg;
    if (sub == REQ) {
        switch (command) {
        case ALERT: case CONNECT: case CONNECT_B3: case DATA_B3: case DISCONNECT_B3: case DISCONNECT:
        case FACILITY: case INFO: case LISTEN: case MANUFACTURER: case RESET_B3: case SELECT_B_PROTOCOL:
            return true;
        default:
            return false;
        }
    }
    if (sub == RESP) {
        switch (command) {
        case CONNECT: case CONNECT_ACTIVE: case CONNECT_B3_ACTIVE: case CONNECT_B3: case CONNECT_B3_T90_ACTIVE:
        case DATA_B3: case DISCONNECT_B3: case DISCONNECT: case FACILITY: case INFO: case MANUFACTURER:
        case RESET_B3:
            return true;
        default:
            return false;
        }
    }
    return false;
}

// The size of the structure at `at` with its length bytes, 0 when it runs
// past len.
size_t StructSize(uint8_t const* m, size_t len, size_t at)
{
    if (at >= len)
        return 0;
    size_t size = 1 + m[at];
    if (m[at] == 0xFF) {
        if (at + 3 > len)
            return 0;
        size = 3 + capimsg::Get16(m, at + 1);
    }
    return at + size <= len ? size : 0;
}

// Where the B protocol structure of the message starts, 0 for none.
size_t BProtocolAt(uint8_t const* m, size_t len)
{
    using namespace capimsg;
    uint8_t const command = m[4], sub = m[5];
    if (command == SELECT_B_PROTOCOL && sub == REQ)
        return HEADER + 4;
    if (command == CONNECT && sub == RESP)
        return HEADER + 4 + 2;
    if (command == CONNECT && sub == REQ) {
        // Controller, CIP value, then called and calling party number and
        // their subaddresses.
        size_t at = HEADER + 4 + 2;
        for (int i = 0; i < 4; ++i) {
            size_t const n = StructSize(m, len, at);
            if (!n)
                return 0;
            at += n;
        }
        return at;
    }
    return 0;
}

// The message with an empty global configuration added to a B protocol
// that has none, in out (unchanged bytes otherwise).
void Normalise(uint8_t const* m, size_t len, std::vector<uint8_t>& out)
{
    out.assign(m, m + len);
    size_t const at = BProtocolAt(m, len);
    size_t const size = at ? StructSize(m, len, at) : 0;
    if (!size || m[at] == 0 || m[at] == 0xFF)
        return;
    // Three protocol numbers, then the three configurations.
    size_t const end = at + size;
    size_t p = at + 1 + 6;
    for (int i = 0; i < 3 && p <= end; ++i) {
        size_t const n = StructSize(m, end, p);
        if (!n)
            return;
        p += n;
    }
    if (p != end || m[at] == 0xFE)
        return;
    out.insert(out.begin() + static_cast<long>(end), 0);
    ++out[at];
    capimsg::Put16(out.data(), 0, static_cast<uint16_t>(out.size()));
}

// Whether the header alone lets the message through.
bool HeaderOk(uint8_t const* msg)
{
    if (!msg)
        return false;
    size_t const len = capimsg::Length(msg);
    return len >= capimsg::HEADER && len <= MAX_MESSAGE && KnownPut(msg[4], msg[5]);
}

// The longest message capi_cmsg2message can assemble from what it read in
// a padded copy: every parameter a structure of the longest length.
constexpr size_t kAssembled = 40 * (3 + 0xFFFF) + MAX_MESSAGE;

// Reads the normalised message at in (used bytes, zeros after them) and
// assembles it again at out; true when the lengths agree.
bool Check(capilib::FUNCTIONS const& lib, uint8_t* in, size_t used, uint8_t* out, _cmsg* cmsg)
{
    using namespace capimsg;
    // A manufacturer's message is the manufacturer's own after its id.
    if (in[4] == MANUFACTURER)
        return used >= HEADER + 8;
    lib.Message2Cmsg(cmsg, in);
    lib.Cmsg2Message(cmsg, out);
    return Length(out) == used;
}

// Whether this thread's buffers are gone: a put from an exit handler or a
// static destructor comes after the main thread's thread_local objects
// were destroyed. A bool has nothing to destroy and stays readable.
thread_local bool tScratchGone = false;

// Buffers of a thread that puts messages: the copy read (zeros after the
// message, put back after each check) and the message assembled again.
// Their pages are touched only as far as a message reaches.
struct SCRATCH {
    SCRATCH()
        : In(static_cast<uint8_t*>(calloc(1, MAX_MESSAGE + 1 + kPadding))),
          Out(static_cast<uint8_t*>(malloc(kAssembled)))
    {
    }
    ~SCRATCH()
    {
        free(In);
        free(Out);
        tScratchGone = true;
    }
    SCRATCH(SCRATCH const&) = delete;
    SCRATCH& operator=(SCRATCH const&) = delete;
    uint8_t* In;
    uint8_t* Out;
    std::vector<uint8_t> Normal;
};

} // namespace

unsigned CheckPut(uint8_t const* msg)
{
    if (!HeaderOk(msg))
        return ILLEGAL_LENGTH;
    capilib::FUNCTIONS const* lib = capilib::Get();
    if (!lib)
        return 0; // nothing to check with: the header has to do
    std::unique_ptr<SCRATCH> late;
    SCRATCH* buffers = nullptr;
    if (tScratchGone) {
        late = std::make_unique<SCRATCH>();
        buffers = late.get();
    } else {
        thread_local SCRATCH own;
        buffers = &own;
    }
    SCRATCH& scratch = *buffers;
    if (!scratch.In || !scratch.Out)
        return ILLEGAL_LENGTH;
    Normalise(msg, capimsg::Length(msg), scratch.Normal);
    size_t const used = scratch.Normal.size();
    memcpy(scratch.In, scratch.Normal.data(), used);
    _cmsg cmsg;
    bool const ok = Check(*lib, scratch.In, used, scratch.Out, &cmsg);
    memset(scratch.In, 0, used);
    return ok ? 0 : ILLEGAL_LENGTH;
}

bool Decode(uint8_t const* msg, _cmsg* out, std::vector<uint8_t>* storage)
{
    capilib::FUNCTIONS const* lib = capilib::Get();
    if (!out || !storage || !lib || !HeaderOk(msg))
        return false;
    std::vector<uint8_t> normal;
    Normalise(msg, capimsg::Length(msg), normal);
    size_t const used = normal.size();
    normal.resize(used + kPadding, 0);
    std::vector<uint8_t> again(kAssembled);
    _cmsg cmsg;
    if (!Check(*lib, normal.data(), used, again.data(), &cmsg))
        return false;
    *storage = std::move(normal);
    lib->Message2Cmsg(out, storage->data());
    return true;
}

} // namespace capicheck
