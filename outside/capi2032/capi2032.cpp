// CAPI2032.so: the CAPI 2.0 library the ISDN channel loads by name. Ten
// entry points with the CAPI 2.0 shapes (every value 32 bits unsigned),
// and the simulator's control seam.
//
// Backend, chosen by QOR_CAPI_BACKEND when an application registers (and
// for the calls that name no application, at each call):
//   "libcapi20" (or unset)  Debian's libcapi20: the kernel's CAPI device
//                           or the remote drivers of ~/.capi20rc;
//   "sim"                   the simulator of a controller and a network.
// An application keeps the backend it registered with: the simulator's
// application ids start at 0x4000, above those of any controller.
//
// Every message put is checked first (capicheck.h): one that libcapi20
// reads with another length than it says is refused with 0x1102.
#include "outside/capi2032/capicheck.h"
#include "outside/capi2032/capilib.h"
#include "outside/capi2032/capisim.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#define CAPI_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

constexpr unsigned kSimBase = capisim::FIRST_APPL;
constexpr unsigned kNotInstalled = 0x1009; // CAPI_REGISTER, CAPI_INSTALLED
constexpr unsigned kMsgNotInstalled = 0x1109;

bool UseSim()
{
    char const* backend = getenv("QOR_CAPI_BACKEND");
    return backend && strcmp(backend, "sim") == 0;
}

bool IsSim(unsigned appl)
{
    return appl >= kSimBase;
}

// libcapi20's applications that were released: their waits end.
std::mutex gReleasedLock;
std::set<unsigned> gReleased;

bool Released(unsigned appl)
{
    std::lock_guard<std::mutex> guard(gReleasedLock);
    return gReleased.count(appl) != 0;
}

} // namespace

CAPI_ENTRY unsigned CAPI_INSTALLED()
{
    if (UseSim())
        return capisim::SIMULATOR::Instance().Installed();
    capilib::FUNCTIONS const* lib = capilib::Get();
    return lib ? lib->IsInstalled() : kNotInstalled;
}

CAPI_ENTRY unsigned CAPI_REGISTER(unsigned bufSize, unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                                  unsigned maxBDataLen, unsigned* applId)
{
    if (!applId)
        return 0x1108;
    if (UseSim()) {
        return capisim::SIMULATOR::Instance().Register(bufSize, maxLogicalConnections, maxBDataBlocks,
                                                       maxBDataLen, applId);
    }
    capilib::FUNCTIONS const* lib = capilib::Get();
    if (!lib)
        return kNotInstalled;
    // libcapi20 sizes the message buffer itself.
    unsigned id = 0;
    unsigned const rc = lib->Register(maxLogicalConnections, maxBDataBlocks, maxBDataLen, &id);
    if (rc != 0)
        return rc;
    if (id >= kSimBase) {
        lib->Release(id);
        return 0x1001;
    }
    {
        std::lock_guard<std::mutex> guard(gReleasedLock);
        gReleased.erase(id);
    }
    *applId = id;
    return 0;
}

CAPI_ENTRY unsigned CAPI_RELEASE(unsigned applId)
{
    if (IsSim(applId))
        return capisim::SIMULATOR::Instance().Release(applId);
    capilib::FUNCTIONS const* lib = capilib::Get();
    if (!lib)
        return 0x1101;
    {
        std::lock_guard<std::mutex> guard(gReleasedLock);
        gReleased.insert(applId);
    }
    return lib->Release(applId);
}

CAPI_ENTRY unsigned CAPI_PUT_MESSAGE(unsigned applId, void* msg)
{
    if (!msg)
        return 0x1102;
    auto* m = static_cast<uint8_t*>(msg);
    if (unsigned const rc = capicheck::CheckPut(m))
        return rc;
    if (IsSim(applId))
        return capisim::SIMULATOR::Instance().PutMessage(applId, m);
    capilib::FUNCTIONS const* lib = capilib::Get();
    return lib ? lib->PutMessage(applId, m) : kMsgNotInstalled;
}

CAPI_ENTRY unsigned CAPI_GET_MESSAGE(unsigned applId, void** msg)
{
    if (!msg)
        return 0x1108;
    *msg = nullptr;
    if (IsSim(applId)) {
        uint8_t* m = nullptr;
        unsigned const rc = capisim::SIMULATOR::Instance().GetMessage(applId, &m);
        *msg = m;
        return rc;
    }
    capilib::FUNCTIONS const* lib = capilib::Get();
    if (!lib)
        return kMsgNotInstalled;
    // The remote drivers read the application's socket as it is: with
    // nothing there, capi20_get_message blocks until the router sends the
    // next frame instead of answering "queue empty". A wait of no time
    // tells whether a message is there.
    timeval now{0, 0};
    if (unsigned const ready = lib->WaitForMessage(applId, &now); ready != 0)
        return ready;
    unsigned char* m = nullptr;
    unsigned const rc = lib->GetMessage(applId, &m);
    *msg = m;
    return rc;
}

CAPI_ENTRY unsigned CAPI_WAIT_FOR_SIGNAL(unsigned applId)
{
    if (IsSim(applId))
        return capisim::SIMULATOR::Instance().WaitForSignal(applId);
    capilib::FUNCTIONS const* lib = capilib::Get();
    if (!lib)
        return kMsgNotInstalled;
    // libcapi20 waits in slices, so that releasing the application ends
    // the wait (a closed device does not end a wait that runs).
    for (;;) {
        if (Released(applId))
            return 0x1101;
        timeval slice{0, 250000};
        unsigned const rc = lib->WaitForMessage(applId, &slice);
        if (rc != 0x1104)
            return rc;
    }
}

CAPI_ENTRY unsigned CAPI_GET_MANUFACTURER(char* buf)
{
    if (!buf)
        return 0x1108;
    if (UseSim()) {
        capisim::SIMULATOR::Instance().Manufacturer(buf);
        return 0;
    }
    buf[0] = '\0';
    capilib::FUNCTIONS const* lib = capilib::Get();
    if (!lib)
        return kNotInstalled;
    unsigned char text[64 + 1] = {};
    if (!lib->GetManufacturer(0, text))
        return kNotInstalled;
    text[64] = 0;
    snprintf(buf, 64, "%s", reinterpret_cast<char*>(text));
    return 0;
}

CAPI_ENTRY unsigned CAPI_GET_VERSION(unsigned* capiMajor, unsigned* capiMinor, unsigned* manufacturerMajor,
                                     unsigned* manufacturerMinor)
{
    uint32_t v[4] = {};
    if (UseSim()) {
        capisim::SIMULATOR::Instance().Version(v);
    } else {
        capilib::FUNCTIONS const* lib = capilib::Get();
        unsigned char buf[16] = {};
        if (!lib || !lib->GetVersion(0, buf))
            return kNotInstalled;
        memcpy(v, buf, sizeof v);
    }
    unsigned* out[4] = {capiMajor, capiMinor, manufacturerMajor, manufacturerMinor};
    for (int i = 0; i < 4; ++i) {
        if (out[i])
            *out[i] = v[i];
    }
    return 0;
}

CAPI_ENTRY unsigned CAPI_GET_SERIAL_NUMBER(char* buf)
{
    if (!buf)
        return 0x1108;
    if (UseSim()) {
        capisim::SIMULATOR::Instance().SerialNumber(buf);
        return 0;
    }
    buf[0] = '\0';
    capilib::FUNCTIONS const* lib = capilib::Get();
    unsigned char text[8 + 1] = {};
    if (!lib || !lib->GetSerialNumber(0, text))
        return kNotInstalled;
    text[8] = 0;
    snprintf(buf, 8, "%s", reinterpret_cast<char*>(text));
    return 0;
}

CAPI_ENTRY unsigned CAPI_GET_PROFILE(void* buf, unsigned controller)
{
    if (!buf)
        return 0x1108;
    if (UseSim())
        return capisim::SIMULATOR::Instance().Profile(static_cast<uint8_t*>(buf), controller);
    capilib::FUNCTIONS const* lib = capilib::Get();
    return lib ? lib->GetProfile(controller, static_cast<unsigned char*>(buf)) : kMsgNotInstalled;
}

// The simulator's control seam: the answer to command into answer (size
// bytes with its NUL); 1 when it begins "OK", 0 otherwise.
CAPI_ENTRY int CAPISIM_Control(char const* command, char* answer, int size)
{
    std::string const reply = command ? capisim::SIMULATOR::Instance().Control(command) : "ERROR no command";
    if (answer && size > 0)
        snprintf(answer, static_cast<size_t>(size), "%s", reply.c_str());
    return reply.compare(0, 2, "OK") == 0 ? 1 : 0;
}

// The simulator's own CAPI_REGISTER and CAPI_GET_PROFILE, whatever the
// backend: a stand-in for a network router hands the simulator's network
// to applications that use another backend (libcapi20's remote drivers).
CAPI_ENTRY unsigned CAPISIM_REGISTER(unsigned bufSize, unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                                     unsigned maxBDataLen, unsigned* applId)
{
    if (!applId)
        return 0x1108;
    return capisim::SIMULATOR::Instance().Register(bufSize, maxLogicalConnections, maxBDataBlocks, maxBDataLen,
                                                   applId);
}

CAPI_ENTRY unsigned CAPISIM_GET_PROFILE(void* buf, unsigned controller)
{
    if (!buf)
        return 0x1108;
    return capisim::SIMULATOR::Instance().Profile(static_cast<uint8_t*>(buf), controller);
}
