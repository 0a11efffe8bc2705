// The demultiplexer's records, for its own code and for tests that look at
// its channel table.
#ifndef KLP_DEMUX_IMPL_H
#define KLP_DEMUX_IMPL_H

#include "kelpix_stream.h"
#include "klp_int.h"
#include "klp_varint.h"

#include <cstdint>

// Channels below this are found in a direct table, the others in a hash
// table of 1-based record indexes, open addressing with linear probing.
inline constexpr uint32_t KLP_DEMUX_SMALL_CHANNELS = 64;

struct demux_channel_s {
    uint64_t channel;
    unsigned char *buf;  // gathers the message in progress
    uint64_t cap;
    uint64_t have;       // bytes gathered
    uint64_t need;       // the message length
    bool active;         // a message is being gathered
    uint8_t lvbuf[KLP_VARINT_MAX];  // a length varint split across chunks
    uint8_t lvhave;
};
using demux_channel_t = demux_channel_s;

// A queued event: its record with the texts copied into the arena (offsets,
// -1 for none), the converted value's integers included.
struct demux_event_s {
    klpx_event_t ev;
    klpx_data_t d;
    int64_t data_off, frac_off, usrc_off, conv_off;
    int64_t num_off, den_off;  // limbs of conv.num and conv.den
    klp_int_t num, den;        // their records (limbs resolved when shown)
};
using demux_event_t = demux_event_s;

struct klpx_demux_s {
    klpx_mux_on_msg_fn on_message;
    void *userdata;
    uint64_t max_message;
    bool in_octet;
    error_code_t error;
    demux_channel_t *chans;
    uint32_t nchans, chans_cap, chans_init;
    uint16_t small[KLP_DEMUX_SMALL_CHANNELS];
    uint16_t *hash;
    uint32_t hash_cap;
    uint64_t hash_key[2];  // keys the slot of a channel, drawn at random at create
    uint32_t last;
    char *key;
    uint32_t key_len;
    bool key_match;
    klpx_reader_t *reader;
    klpx_read_flags_t user_flags;
    bool feeding, deliver_events, failed, finished, has_chunk, busy;
    uint32_t chunk_chan;
    const unsigned char *chunk;
    uint32_t chunk_len, chunk_pos;
    demux_event_t *events;
    uint32_t ev_count, ev_head, ev_cap;
    unsigned char *arena;
    uint64_t arena_len, arena_cap;
    klpx_data_t shown;
    klp_int_t shown_num, shown_den;
};

#endif
