// A network ISDN router on 127.0.0.1 for the CAPI over TCP: it takes
// frames (0x80, 16-bit length, a CAPI message) on a TCP port of its own,
// answers the own requests (register, release, get profile: command 0x20,
// subcommand 0x80) and hands every other message to the CAPI simulator
// of the stage's CAPI2032.so, whose network (calls, B3 data, charges,
// facilities) is the router's. What the simulator sends an application
// comes back as frames, a DATA_B3_IND in the 22-byte form with its data
// behind. Application ids on the link are small (the simulator's less
// 0x3FFF), as a controller's are. What the simulator answers a frame at
// once leaves from the reading thread; one pump thread per application
// carries what it sends on its own, looking every millisecond while frames
// come (20 ms since the last), waiting for it on a quiet link. Scripted
// faults below; every wait is bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace isdntest {

class ROUTER {
public:
    ROUTER();
    ~ROUTER();
    ROUTER(ROUTER const&) = delete;
    ROUTER& operator=(ROUTER const&) = delete;

    int Port() const { return Port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port_); }

    // Faults.
    std::atomic<bool> Silent{false};      // reads everything, answers nothing
    std::atomic<bool> ZeroApplId{false};  // register replies name application 0
    std::atomic<bool> WrongProfile{false}; // byte 12 of the profile reply is not 0x45
    std::atomic<bool> SecondReply{false};  // every own reply again at once, naming application 0
    // The frames' markers and lengths: FITTING sends frames up to 255
    // bytes with 0x40 and 8 bits, longer ones with 0x00 and 16; LONG
    // every frame with 0x00 and 16; OWN_SHORT the replies to own requests
    // with 0x40 and 8 bits, every other with 0x00 and 16 (libcapi20's
    // remote driver reads the replies with a 1-byte length and the
    // messages with a 2-byte one, whatever the marker).
    enum class MARKERS { FITTING, LONG, OWN_SHORT };
    std::atomic<MARKERS> Markers{MARKERS::FITTING};
    std::atomic<bool> ByteWrites{false};  // every byte in a write of its own
    // Each link numbers its applications from 1, as a router that started
    // again does (else the ids are the simulator's, less 0x3FFF).
    std::atomic<bool> IdsPerLink{false};
    // Bytes as they are, on the link of the moment (false without one).
    bool SendRaw(std::vector<uint8_t> const& bytes);
    // Closes the link of the moment.
    void CloseLink();

    // The frames received (marker and length included), and the own
    // requests among them.
    std::vector<std::vector<uint8_t>> Frames();
    std::vector<std::vector<uint8_t>> OwnRequests();
    void ClearFrames();
    int Connections() const { return Connections_; }
    // Connections that are open now.
    int Open();

private:
    struct LINK;
    void Accept();
    void Serve(std::shared_ptr<LINK> link);
    void Pump(std::shared_ptr<LINK> link, unsigned appl);
    // What the link's applications have got, framed, in one write.
    void Drain(LINK& link);
    void Frame(std::vector<uint8_t>& out, std::vector<uint8_t> const& msg, uint8_t const* data, size_t size,
               bool own) const;
    bool Send(LINK& link, std::vector<uint8_t> const& msg, std::vector<uint8_t> const& data = {}, bool own = false);
    bool Write(LINK& link, std::vector<uint8_t> const& bytes);
    void OwnRequest(LINK& link, std::vector<uint8_t> const& msg);
    // An application's id on the link, and the simulator's for one.
    uint16_t WireId(LINK& link, unsigned sim);
    unsigned SimId(LINK& link, unsigned wire);

    int Listen = -1;
    int Port_ = 0;
    std::atomic<bool> Stop{false};
    std::atomic<int> Connections_{0};
    std::thread Acceptor;
    std::mutex Lock;
    std::vector<std::shared_ptr<LINK>> Links;
    std::vector<std::vector<uint8_t>> Received;

    // The simulator's entry points.
    void* Lib = nullptr;
    unsigned (*Register)(unsigned, unsigned, unsigned, unsigned, unsigned*) = nullptr;
    unsigned (*Release)(unsigned) = nullptr;
    unsigned (*Put)(unsigned, void*) = nullptr;
    unsigned (*Get)(unsigned, void**) = nullptr;
    unsigned (*Wait)(unsigned) = nullptr;
    unsigned (*Profile)(void*, unsigned) = nullptr;
};

} // namespace isdntest
