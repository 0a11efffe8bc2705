// Test harness for multiplexed channels: builds octet-stream documents and
// chunk layouts without the library, and runs the same document bytes
// through the demultiplexer's three ways of reading (push interface on a
// reader of the caller's, feed mode with a message callback, feed mode with
// klpx_demux_next), recording what each delivered.
#ifndef KLPX_MUX_HARNESS_H
#define KLPX_MUX_HARNESS_H

#include "kelpix_stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klpx_mux_test {

// Unsigned LEB128, shortest form.
std::string leb128(uint64_t v);
// One octet chunk as the document carries it: 0x01, the 16-bit
// little-endian length (0 for 65536) and the bytes (1 to 65536 of them).
std::string octet_chunk(std::string_view bytes);
// An octet stream of the given chunk contents.
std::string octet_stream(const std::vector<std::string> &chunks);
// ".key=" + octet_stream + ";".
std::string assignment(std::string_view key, const std::vector<std::string> &chunks);
// The chunk contents a writer makes of one message: the first holds the
// channel and length varints and as many bytes as fit in 65536, the later
// ones the channel varint and the next bytes.
std::vector<std::string> message_chunks(uint64_t channel, std::string_view msg);

using Message = std::pair<uint64_t, std::string>;

struct Config {
    const char *key = nullptr;   // klpx_demux_set_key
    uint64_t max_message = 0;
    int64_t refuse_at = -1;      // on_message returns false for this message (callback modes)
    bool deliver_events = false; // pull mode
    bool continue_on_error = false;
    bool convert = false;        // want_unit asks every value converted to its own unit in base 10
};

// What a run delivered.
struct MuxRun {
    std::vector<Message> messages;
    std::vector<std::string> events;  // pull mode: passed-through events, described
    bool finish = false;              // the read (push interface) or finish succeeded
    // klpx_demux_error: the demultiplexer's error, else (feed mode) the
    // owned reader's; for the push interface the caller's reader's.
    error_code_t error = KLP_ERR_NONE;
    error_code_t reader_error = KLP_ERR_NONE;
};

// The caller's reader over the document in memory, the demultiplexer as its
// on_verified.
MuxRun run_push_interface(std::string_view doc, const Config &cfg);
// Feed mode with on_message: the document fed in pieces of the given
// lengths (the rest in a last feed; empty: all at once), then finish.
MuxRun run_feed(std::string_view doc, const Config &cfg, const std::vector<size_t> &pieces = {});
// Feed mode with klpx_demux_next, the same pieces; each piece is copied into
// a buffer of its own that is overwritten once next returned 0, so that a
// message pointing into an earlier feed shows.
MuxRun run_pull(std::string_view doc, const Config &cfg, const std::vector<size_t> &pieces = {});

// The same demultiplexer reading the documents one after another (the push
// interface through one reader of the caller's, reopened for each; feed and
// pull mode opened anew for each), every document fed in the given pieces:
// what each document delivered, one run per document.
std::vector<MuxRun> run_push_interface_docs(const std::vector<std::string> &docs, const Config &cfg);
std::vector<MuxRun> run_feed_docs(const std::vector<std::string> &docs, const Config &cfg,
                                  const std::vector<size_t> &pieces = {});
std::vector<MuxRun> run_pull_docs(const std::vector<std::string> &docs, const Config &cfg,
                                  const std::vector<size_t> &pieces = {});

// A plain reader's verified events of the document, described like the
// passed-through ones, without the mux chunks of octet streams that carry
// channels (all of them, or the key's).
std::vector<std::string> plain_events(std::string_view doc, const Config &cfg);

// An event as text, with its whole record (converted value included).
std::string describe(klpx_event_t ev, const klpx_data_t *d);

// The fuzz target's check, on any bytes. Byte 0 picks the options (bit 0 a
// key, bits 1-2 max_message 0 / 8 / 1000 / 2^64-1, bit 3 deliver_events,
// bit 4 continue_on_error, bit 5 the rest framed into chunks by
// fuzz_document, bit 6 that document cut short), byte 1 seeds the split
// points. Every mode, whole and split, must deliver the same messages, end
// with the same error and finish alike, also when one demultiplexer reads
// the document a second time; a clean pull run passes the plain reader's
// events on. False (with *why) when they disagree.
bool mux_agree(const uint8_t *data, size_t size, std::string *why);
// Bytes framed into chunks: each chunk is a length byte (0 meaning 300)
// and that many following bytes, all in one octet stream of key "m",
// followed by a statement.
std::string fuzz_document(const uint8_t *data, size_t size);

}  // namespace klpx_mux_test

#endif
