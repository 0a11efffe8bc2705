// The channel demultiplexer: recovers the messages of numbered channels
// from the octet chunks of a document, either as the on_verified callback of
// a caller's reader (push interface, klp_demux_push.cpp) or with a reader of
// its own that is fed document bytes (feed mode, klp_demux_feed.cpp),
// handing messages to a callback or one at a time through klpx_demux_next.
// This file holds what both share: the channel table, the gathering of
// messages, the document's start and end, and the object itself.
//
// Every chunk begins with its channel's varint. Per channel the bytes after
// it are a length varint and that many message bytes, again and again; a
// message or length varint cut by the chunk's end goes on in the channel's
// next chunk. Messages that lie whole in one chunk are handed out in place;
// the others are gathered in the channel's buffer, which grows with the
// bytes that arrive, never with the length a varint merely announces.
#include "kelpix_stream.h"

#include "klp_alloc.h"
#include "klp_demux_impl.h"
#include "klp_lexer.h"
#include "klp_stream_impl.h"
#include "klp_varint.h"

#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint64_t kDefaultMaxMessage = KLPX_DEMUX_DEFAULT_MAX_MESSAGE;
constexpr uint32_t kMaxChannels = KLPX_DEMUX_MAX_CHANNELS;
constexpr uint32_t kSmallChannels = KLP_DEMUX_SMALL_CHANNELS;
constexpr uint32_t kFirstChannelRecords = 8;
constexpr uint32_t kFirstHashSlots = 128;
constexpr uint64_t kFirstMessageCapacity = 256;

}  // namespace

namespace klpi::demux {

// Keeps the first error.
void set_error(dm_t *dm, error_code_t code) {
    if (dm->error == KLP_ERR_NONE) dm->error = code;
}

// Errors that end the document (a cut stream is only recorded).
bool holds_fatal(const dm_t *dm) {
    return dm->error != KLP_ERR_NONE && dm->error != KLP_ERR_OCTET_STREAM_TRUNCATED;
}

// A feed, next, finish or open from inside one of this object's callbacks:
// the running scan stops at the next byte and the demultiplexer is failed.
void refuse_nested(dm_t *dm) {
    if (!dm->failed && dm->error == KLP_ERR_NONE) dm->error = KLP_ERR_INVALID_ARGUMENT;
    dm->failed = true;
    if (dm->reader) klp_lex_pause(dm->reader);
}

namespace {

// ---- Channels ------------------------------------------------------------

// SipHash-1-3 of one 64-bit word under a 128-bit key: a keyed function
// whose outputs cannot be steered by whoever picks the inputs without
// knowing the key, so that a stream cannot choose channel numbers that all
// fall into one probe chain.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

uint64_t keyed_hash(const uint64_t key[2], uint64_t x) {
    SipState st{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull, key[0] ^ 0x6c7967656e657261ull,
                key[1] ^ 0x7465646279746573ull};
    st.absorb(x);
    st.absorb(uint64_t{8} << 56);  // the closing block: the message length, 8 bytes
    st.v2 ^= 0xFF;
    st.round();
    st.round();
    st.round();
    return st.v0 ^ st.v1 ^ st.v2 ^ st.v3;
}

// A fresh random key for the channel hash, from the kernel's generator. When
// it has none to give (a kernel without getrandom, or one whose generator is
// not yet seeded), the clocks and the addresses of this object and of the
// stack stand in: weaker, but never failing or blocking.
void draw_hash_key(uint64_t key[2], const void *owner) {
    const int saved_errno = errno;
    auto *bytes = reinterpret_cast<unsigned char *>(key);
    size_t got = 0;
    for (const unsigned flags : {GRND_NONBLOCK, GRND_INSECURE}) {
        while (got < 2 * sizeof(uint64_t)) {
            const ssize_t n = getrandom(bytes + got, 2 * sizeof(uint64_t) - got, flags);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    if (got < 2 * sizeof(uint64_t)) {
        timespec real{}, mono{};
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        const uint64_t fixed[2] = {static_cast<uint64_t>(real.tv_sec), static_cast<uint64_t>(real.tv_nsec)};
        const uint64_t here = reinterpret_cast<uintptr_t>(&got);
        key[0] = keyed_hash(fixed, key[0] ^ reinterpret_cast<uintptr_t>(owner));
        key[1] = keyed_hash(fixed, key[1] ^ here ^ (static_cast<uint64_t>(mono.tv_sec) << 30) ^
                                       static_cast<uint64_t>(mono.tv_nsec));
    }
    errno = saved_errno;
}

uint32_t hash_slot(const dm_t *dm, uint64_t channel, uint32_t cap) {
    return static_cast<uint32_t>(keyed_hash(dm->hash_key, channel)) & (cap - 1);
}

void hash_put(const dm_t *dm, uint16_t *table, uint32_t cap, uint64_t channel, uint16_t index) {
    uint32_t s = hash_slot(dm, channel, cap);
    while (table[s]) s = (s + 1) & (cap - 1);
    table[s] = index;
}

// Room in the hash table for `count` channels at most half loaded.
bool hash_reserve(dm_t *dm, uint32_t count) {
    if (dm->hash_cap != 0 && dm->hash_cap >= 2 * count) return true;
    uint32_t cap = dm->hash_cap ? dm->hash_cap : kFirstHashSlots;
    while (cap < 2 * count) cap *= 2;
    auto *table = static_cast<uint16_t *>(klpi::xcalloc(cap, sizeof(uint16_t)));
    if (!table) return false;
    for (uint32_t i = 0; i < dm->hash_cap; ++i)
        if (const uint16_t idx = dm->hash[i]) hash_put(dm, table, cap, dm->chans[idx - 1].channel, idx);
    klpi::xfree(dm->hash);
    dm->hash = table;
    dm->hash_cap = cap;
    return true;
}

// The 1-based record index of a channel, creating it when new; 0 with the
// error set when it cannot be had.
uint32_t channel_index(dm_t *dm, uint64_t channel) {
    if (channel < kSmallChannels) {
        if (const uint16_t idx = dm->small[channel]) return dm->last = idx;
    } else {
        if (dm->last && dm->chans[dm->last - 1].channel == channel) return dm->last;
        if (dm->hash_cap) {
            for (uint32_t s = hash_slot(dm, channel, dm->hash_cap); dm->hash[s]; s = (s + 1) & (dm->hash_cap - 1))
                if (dm->chans[dm->hash[s] - 1].channel == channel) return dm->last = dm->hash[s];
        }
    }
    if (dm->nchans >= kMaxChannels) {
        set_error(dm, KLP_ERR_OCTET_STREAM_OUT_OF_SYNC);
        return 0;
    }
    if (dm->nchans == dm->chans_cap) {
        const uint32_t cap = dm->chans_cap ? dm->chans_cap * 2 : kFirstChannelRecords;
        auto *recs = static_cast<demux_channel_t *>(klpi::xrealloc(dm->chans, cap * sizeof(demux_channel_t)));
        if (!recs) {
            set_error(dm, KLP_ERR_INVALID_ARGUMENT);
            return 0;
        }
        std::memset(recs + dm->chans_cap, 0, (cap - dm->chans_cap) * sizeof(demux_channel_t));
        dm->chans = recs;
        dm->chans_cap = cap;
    }
    if (channel >= kSmallChannels && !hash_reserve(dm, dm->nchans + 1)) {
        set_error(dm, KLP_ERR_INVALID_ARGUMENT);
        return 0;
    }
    // A record used before keeps its gathering buffer.
    demux_channel_t &c = dm->chans[dm->nchans];
    c.channel = channel;
    c.have = c.need = 0;
    c.active = false;
    c.lvhave = 0;
    c.listed = false;
    c.next_open = 0;
    const auto idx = static_cast<uint16_t>(++dm->nchans);
    dm->chans_init = std::max(dm->chans_init, dm->nchans);
    if (channel < kSmallChannels)
        dm->small[channel] = idx;
    else
        hash_put(dm, dm->hash, dm->hash_cap, channel, idx);
    return dm->last = idx;
}

}  // namespace

// The channel a chunk belongs to (its record index) and the length of its
// channel varint in *pos; 0 with the error set when the chunk is malformed.
uint32_t chunk_channel(dm_t *dm, const unsigned char *p, uint32_t n, uint32_t *pos) {
    uint64_t channel = 0;
    const int k = klp_varint_decode(p, n, &channel);
    if (k <= 0) {
        set_error(dm, KLP_ERR_OCTET_STREAM_OUT_OF_SYNC);
        return 0;
    }
    *pos = static_cast<uint32_t>(k);
    return channel_index(dm, channel);
}

// Clears every channel's message in progress; a cut one is recorded. Only
// the channels that began one in this stream can have one.
void end_octet_stream(dm_t *dm) {
    for (uint32_t i = dm->open_first; i != 0;) {
        demux_channel_t &c = dm->chans[i - 1];
        if (c.active || c.lvhave) set_error(dm, KLP_ERR_OCTET_STREAM_TRUNCATED);
        c.active = false;
        c.have = c.need = 0;
        c.lvhave = 0;
        c.listed = false;
        i = c.next_open;
        c.next_open = 0;
    }
    dm->open_first = 0;
}

// The document's end inside a channel-carrying octet stream (a reader ends
// a document there only with an error, but a caller driving the push
// interface by hand may): the stream is recorded as cut.
void end_document(dm_t *dm) {
    if (!dm->in_octet) return;
    set_error(dm, KLP_ERR_OCTET_STREAM_TRUNCATED);
    dm->in_octet = false;
    end_octet_stream(dm);
}

// A new document: no channels (their records and buffers are kept for
// reuse), no error, outside any octet stream.
void start_document(dm_t *dm) {
    dm->nchans = 0;
    dm->open_first = 0;
    std::memset(dm->small, 0, sizeof dm->small);
    if (dm->hash) std::memset(dm->hash, 0, dm->hash_cap * sizeof(uint16_t));
    dm->last = 0;
    dm->error = KLP_ERR_NONE;
    dm->in_octet = dm->key_match = false;
}

namespace {

// Lists channel c as one that began a message or length varint in this
// octet stream (once).
void note_open(dm_t *dm, demux_channel_t &c) {
    if (c.listed) return;
    c.listed = true;
    c.next_open = dm->open_first;
    dm->open_first = static_cast<uint32_t>(&c - dm->chans) + 1;
}

// Makes room for `need` bytes of a message of `total` bytes.
bool reserve_message(demux_channel_t &c, uint64_t need, uint64_t total) {
    if (c.cap >= need) return true;
    const uint64_t cap = klpi::grown_capacity(c.cap, need, total, kFirstMessageCapacity);
    if (cap != static_cast<size_t>(cap)) return false;
    auto *nb = static_cast<unsigned char *>(klpi::xrealloc(c.buf, static_cast<size_t>(cap)));
    if (!nb) return false;
    c.buf = nb;
    c.cap = cap;
    return true;
}

// Gathers the chunk's bytes from *pos into the message in progress.
// 1 with the message when it is complete, 0 when the chunk is used up.
int gather(dm_t *dm, demux_channel_t &c, const unsigned char *p, uint32_t n, uint32_t *pos,
           const uint8_t **msg, uint64_t *len) {
    const uint64_t take = std::min<uint64_t>(n - *pos, c.need - c.have);
    if (!reserve_message(c, c.have + take, c.need)) {
        set_error(dm, KLP_ERR_INVALID_ARGUMENT);
        return -1;
    }
    if (take) std::memcpy(c.buf + c.have, p + *pos, take);
    c.have += take;
    *pos += static_cast<uint32_t>(take);
    if (c.have < c.need) return 0;
    c.active = false;
    *msg = c.buf;
    *len = c.need;
    return 1;
}

}  // namespace

// The next complete message of the channel from the chunk's bytes at *pos:
// 1 a message (in place or from the channel's buffer), 0 the chunk is used
// up, -1 an error (set).
int take_message(dm_t *dm, demux_channel_t &c, const unsigned char *p, uint32_t n, uint32_t *pos,
                 const uint8_t **msg, uint64_t *len) {
    if (c.active) return gather(dm, c, p, n, pos, msg, len);
    if (*pos == n) return 0;
    uint64_t length = 0;
    int k = 0;
    if (c.lvhave == 0) {
        k = klp_varint_decode(p + *pos, n - *pos, &length);
        if (k < 0) {
            set_error(dm, KLP_ERR_OCTET_STREAM_OUT_OF_SYNC);
            return -1;
        }
        *pos += static_cast<uint32_t>(k);
    }
    if (k == 0) {
        // A length varint cut by a chunk's end: collected byte by byte.
        bool done = false;
        while (*pos < n && !done) {
            const uint8_t b = p[(*pos)++];
            if (c.lvhave == KLP_VARINT_MAX - 1 && b > 1) {
                set_error(dm, KLP_ERR_OCTET_STREAM_OUT_OF_SYNC);
                return -1;
            }
            c.lvbuf[c.lvhave++] = b;
            done = b < 0x80;
        }
        if (!done) {
            note_open(dm, c);
            return 0;
        }
        klp_varint_decode(c.lvbuf, c.lvhave, &length);
        c.lvhave = 0;
    }
    if (length > dm->max_message) {
        set_error(dm, KLP_ERR_VALUE_OUT_OF_RANGE);
        return -1;
    }
    if (n - *pos >= length) {
        *msg = p + *pos;
        *len = length;
        *pos += static_cast<uint32_t>(length);
        return 1;
    }
    c.need = length;
    c.have = 0;
    c.active = true;
    note_open(dm, c);
    return gather(dm, c, p, n, pos, msg, len);
}

}  // namespace klpi::demux

using namespace klpi::demux;

extern "C" {

klpx_demux_t *klpx_demux_create(klpx_mux_on_msg_fn on_message, void *userdata, uint64_t max_message) {
    auto *dm = static_cast<dm_t *>(klpi::xcalloc(1, sizeof(dm_t)));
    if (!dm) return nullptr;
    dm->on_message = on_message;
    dm->userdata = userdata;
    dm->max_message = max_message ? max_message : kDefaultMaxMessage;
    draw_hash_key(dm->hash_key, dm);
    return dm;
}

void klpx_demux_destroy(klpx_demux_t *dm) {
    if (!dm) return;
    for (uint32_t i = 0; i < dm->chans_init; ++i) klpi::xfree(dm->chans[i].buf);
    klpi::xfree(dm->chans);
    klpi::xfree(dm->hash);
    klpi::xfree(dm->key);
    klpx_reader_destroy(dm->reader);
    klpi::xfree(dm->events);
    klpi::xfree(dm->arena);
    klpi::xfree(dm);
}

bool klpx_demux_set_key(klpx_demux_t *dm, const char *key) {
    if (!dm) return false;
    if (!key) {
        klpi::xfree(dm->key);
        dm->key = nullptr;
        dm->key_len = 0;
        dm->key_match = false;
        return true;
    }
    const size_t n = std::strlen(key);
    if (n > UINT32_MAX - 1) {
        set_error(dm, KLP_ERR_INVALID_ARGUMENT);
        return false;
    }
    auto *copy = static_cast<char *>(klpi::xmalloc(n + 1));
    if (!copy) {
        set_error(dm, KLP_ERR_INVALID_ARGUMENT);
        return false;
    }
    std::memcpy(copy, key, n + 1);
    klpi::xfree(dm->key);
    dm->key = copy;
    dm->key_len = static_cast<uint32_t>(n);
    dm->key_match = false;
    return true;
}

error_code_t klpx_demux_error(const klpx_demux_t *dm) {
    if (!dm) return KLP_ERR_INVALID_ARGUMENT;
    if (dm->error != KLP_ERR_NONE) return dm->error;
    if (dm->feeding && dm->reader) return klpx_reader_get_error(dm->reader);
    return KLP_ERR_NONE;
}

bool klpx_parse_embedded(const void *doc, uint64_t doc_len, const klpx_read_flags_t *flags) {
    if (!doc && doc_len != 0) return false;
    klpx_reader_t *r = klpx_reader_create();
    if (!r) return false;
    const bool ok = klpx_open_read_mem(r, doc ? doc : kDemuxEmptyText, doc_len, nullptr, 0, flags) && klpx_read(r);
    klpx_reader_destroy(r);
    return ok;
}

}  // extern "C"
