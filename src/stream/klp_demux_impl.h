// The demultiplexer's records and the functions its three files share (the
// channel table and gathering in klp_demux.cpp, the push interface in
// klp_demux_push.cpp, feed and pull mode in klp_demux_feed.cpp); tests look
// at its channel table.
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
    bool listed;         // in the list of channels touched in this octet stream
    uint32_t next_open;  // the next channel of that list (1-based record index; 0 ends it)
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
    // Channels that began a message or length varint in the current octet
    // stream (1-based record index, 0 for none): all that its end must look
    // at, however many channels there are.
    uint32_t open_first;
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

namespace klpi::demux {

using dm_t = klpx_demux_s;

// The text of an event or document without bytes.
inline constexpr char kDemuxEmptyText[1] = {0};

// Keeps the first error.
void set_error(dm_t *dm, error_code_t code);
// Errors that end the document (a cut stream is only recorded).
bool holds_fatal(const dm_t *dm);
// A call from inside one of this object's callbacks: the running scan stops
// and the demultiplexer is failed.
void refuse_nested(dm_t *dm);
// The record index (1-based) of a chunk's channel, its varint's length in
// *pos; 0 with the error set when the chunk is malformed.
uint32_t chunk_channel(dm_t *dm, const unsigned char *p, uint32_t n, uint32_t *pos);
// Clears every channel's message in progress; a cut one is recorded.
void end_octet_stream(dm_t *dm);
// The document's end: a channel-carrying octet stream still open is cut.
void end_document(dm_t *dm);
// A new document: no channels, no error, outside any octet stream.
void start_document(dm_t *dm);
// The channel's next complete message from the chunk's bytes at *pos: 1 a
// message, 0 the chunk is used up, -1 an error (set).
int take_message(dm_t *dm, demux_channel_t &c, const unsigned char *p, uint32_t n, uint32_t *pos,
                 const uint8_t **msg, uint64_t *len);

// A data event carrying a chunk of a channel-carrying octet stream.
bool is_mux_chunk(const dm_t *dm, klpx_event_t ev, const klpx_data_t *d);
// The structural bookkeeping of the push interface; mux chunks excepted.
void track_event(dm_t *dm, klpx_event_t ev, const klpx_data_t *d);
// One event of the push interface: chunks' messages go to on_message.
bool push_event(dm_t *dm, klpx_event_t ev, const klpx_data_t *d);

}  // namespace klpi::demux

#endif
