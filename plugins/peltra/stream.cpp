#include "plugins/peltra/stream.h"

#include "plugins/peltra/keys.h"
#include "plugins/peltra/peltra.h"
#include "plugins/sdk/commapi.h"
#include "velmot/core/logit.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

std::unique_ptr<tn5250_record> tn5250_record_new(PELTRA* owner)
{
    auto r = std::make_unique<tn5250_record>();
    r->owner = owner;
    return r;
}

void tn5250_record_append_byte(tn5250_record* r, uint8_t b)
{
    if (r->too_long)
        return;
    if (r->data.size() >= PELTRA::MAXRECORD) {
        // No record is that long: the host and we disagree on the framing.
        // The record is dropped at its end; nothing more is kept of it.
        LOGIT("[PELTRATL] record longer than %zu bytes; dropped\n", PELTRA::MAXRECORD);
        r->too_long = true;
        r->data.clear();
        r->data.shrink_to_fit();
        return;
    }
    if (r->data.size() == r->data.capacity())
        r->data.reserve(r->data.size() + std::max<size_t>(128, r->data.size()));
    r->data.push_back(b);
}

void tn5250_record_premature()
{
    throw TN5250_PREMATURE();
}

void tn5250_record_unget_byte(tn5250_record* r)
{
    if (r->cur > 0)
        --r->cur;
}

void tn5250_record_skip_to_end(tn5250_record* r)
{
    r->cur = r->data.size();
}

void tn5250_buffer_init(tn5250_buffer* b)
{
    b->data.clear();
}

void tn5250_buffer_append_byte(tn5250_buffer* b, uint8_t c)
{
    if (b->data.size() == b->data.capacity())
        b->data.reserve(b->data.size() + 128);
    b->data.push_back(c);
}

void tn5250_buffer_append_data(tn5250_buffer* b, uint8_t const* data, size_t n)
{
    b->data.insert(b->data.end(), data, data + n);
}

void tn5250_buffer_free(tn5250_buffer* b)
{
    b->data.clear();
    b->data.shrink_to_fit();
}

std::unique_ptr<tn5250_stream> tn5250_stream_open(PELTRA* owner, char const* to)
{
    // "telnet:host", "tn5250:host" and any other name take the same way:
    // the session's device is the connection.
    auto s = std::make_unique<tn5250_stream>();
    s->owner = owner;
    (void)to;
    s->connected = true;
    return s;
}

void tn5250_stream_destroy(std::unique_ptr<tn5250_stream>& s)
{
    s.reset();
}

size_t telnet_stream_check_data(tn5250_stream* s)
{
    return s->owner->ReceivedCells();
}

namespace {

// Appends bytes to the record being collected, up to the longest record
// kept; one more marks it too long.
void Collect(tn5250_record* r, uint8_t const* bytes, size_t n)
{
    if (r->too_long || n == 0)
        return;
    size_t const room = PELTRA::MAXRECORD - std::min(r->data.size(), PELTRA::MAXRECORD);
    size_t const take = std::min(n, room);
    r->data.insert(r->data.end(), bytes, bytes + take);
    if (take < n)
        tn5250_record_append_byte(r, bytes[take]);
}

// A record to collect into: the spare one, made as new, when there is
// one.
std::unique_ptr<tn5250_record> NewRecord(tn5250_stream* s)
{
    if (!s->spare)
        return tn5250_record_new(s->owner);
    std::unique_ptr<tn5250_record> r = std::move(s->spare);
    std::vector<uint8_t> room = std::move(r->data);
    *r = tn5250_record{};
    r->owner = s->owner;
    room.clear();
    r->data = std::move(room);
    return r;
}

} // namespace

void tn5250_stream_recycle(tn5250_stream* s, std::unique_ptr<tn5250_record> r)
{
    // A record of the longest kind is not kept (nor its room).
    if (r && r->data.capacity() <= PELTRA::MAXRECORD)
        s->spare = std::move(r);
}

int tn5250_stream_handle_receive(tn5250_stream* s)
{
    PELTRA::RECEIVED& w = s->work;
    if (s->work_at >= w.Bytes.size() && s->end_at >= w.Ends.size()) {
        s->owner->TakeReceived(w);
        s->work_at = 0;
        s->end_at = 0;
    }
    while (s->end_at < w.Ends.size()) {
        size_t const end = w.Ends[s->end_at++];
        size_t const from = s->work_at;
        s->work_at = end;
        if (!s->current && from == end)
            continue; // an end of record with nothing before it
        bool const last = s->end_at == w.Ends.size() && end == w.Bytes.size();
        if (!s->current && from == 0 && last) {
            // The one record of the hand-over: its buffer is the record's,
            // and the spare record's buffer (emptied) the queue's next one.
            if (end > PELTRA::MAXRECORD)
                continue;
            s->current = NewRecord(s);
            s->current->data.swap(w.Bytes);
            w.Bytes.clear();
            s->work_at = 0;
        } else {
            if (!s->current)
                s->current = NewRecord(s);
            Collect(s->current.get(), w.Bytes.data() + from, end - from);
        }
        if (s->current->too_long) {
            s->current.reset();
            continue;
        }
        s->records.push_back(std::move(s->current));
        // The record is taken before the next one is collected.
        return last && s->owner->ReceivedCells() == 0 ? 1 : 0;
    }
    if (s->work_at < w.Bytes.size()) {
        if (!s->current)
            s->current = NewRecord(s);
        Collect(s->current.get(), w.Bytes.data() + s->work_at, w.Bytes.size() - s->work_at);
    }
    w.Bytes.clear();
    w.Ends.clear();
    s->work_at = 0;
    s->end_at = 0;
    return s->owner->ReceivedCells() == 0 ? 1 : 0;
}

size_t tn5250_stream_record_count(tn5250_stream const* s)
{
    return s->records.size();
}

std::unique_ptr<tn5250_record> tn5250_stream_get_record(tn5250_stream* s)
{
    if (s->records.empty())
        return nullptr;
    std::unique_ptr<tn5250_record> r = std::move(s->records.front());
    s->records.pop_front();
    std::vector<uint8_t>& d = r->data;
    size_t const len = d.size();
    // The whole header must be there and say what came: its length field
    // the record's length, a variable part of at least the four bytes read
    // below, inside the record.
    if (len < 10 || ((size_t(d[0]) << 8) | d[1]) != len || d[6] < 4 || size_t(6) + d[6] > len) {
        LOGIT("[PELTRATL] record of %zu bytes with a bad header dropped\n", len);
        return nullptr;
    }
    r->flowtype = (d[4] << 8) | d[5];
    r->flags = d[7];
    r->opcode = d[9];
    r->header_length = 6 + d[6];
    r->cur = static_cast<size_t>(r->header_length);
    return r;
}

void tn5250_stream_send_packet(tn5250_stream* s, int length, int flowtype, uint8_t flags, uint8_t opcode,
                               uint8_t const* data)
{
    tn5250_buffer packet;
    tn5250_buffer_init(&packet);
    int const total = length + 10;
    uint8_t const header[10] = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0x12, 0xA0,
                                static_cast<uint8_t>(flowtype >> 8), static_cast<uint8_t>(flowtype), 0x04, flags,
                                0x00, opcode};
    packet.data.reserve(static_cast<size_t>(total));
    tn5250_buffer_append_data(&packet, header, sizeof header);
    if (length > 0 && data)
        tn5250_buffer_append_data(&packet, data, static_cast<size_t>(length));
    // The packet's bytes hold what the user typed (passwords too): only the
    // key category writes them to the log.
    if (gDoLogit && !LOGIF(TN5250_LOGKEYS, nullptr)) {
        LOGIT("[PELTRATL] length = %d, flags 0x%02X, opcode %d\n", total, flags, opcode);
    } else if (gDoLogit) {
        std::string dump = "[PELTRATL] length = " + std::to_string(total) + "\ndata follows.\n";
        char hex[4];
        for (size_t i = 0; i < packet.data.size(); ++i) {
            if (i % 16 == 0)
                dump += "\n   ";
            snprintf(hex, sizeof hex, "%02X ", packet.data[i]);
            dump += hex;
        }
        dump += "\n";
        LOGIF(TN5250_LOGKEYS, "%s", dump.c_str());
    }
    QORPUBLIC* host = s->owner->Host();
    if (host && host->Comm)
        host->Comm->WriteData(reinterpret_cast<char const*>(packet.data.data()), static_cast<long>(packet.data.size()));
    tn5250_buffer_free(&packet);
}

void tn5250_stream_setenv(tn5250_stream* s, char const* name, char const* value)
{
    if (!name)
        return;
    if (!value) {
        tn5250_stream_unsetenv(s, name);
        return;
    }
    for (auto& v : s->environ) {
        if (v.first == name) {
            v.second = value;
            return;
        }
    }
    s->environ.emplace_back(name, value);
}

char const* tn5250_stream_getenv(tn5250_stream const* s, char const* name)
{
    if (!name)
        return nullptr;
    for (auto const& v : s->environ) {
        if (v.first == name)
            return v.second.c_str();
    }
    return nullptr;
}

void tn5250_stream_unsetenv(tn5250_stream* s, char const* name)
{
    if (!name)
        return;
    for (auto it = s->environ.begin(); it != s->environ.end(); ++it) {
        if (it->first == name) {
            s->environ.erase(it);
            return;
        }
    }
}
