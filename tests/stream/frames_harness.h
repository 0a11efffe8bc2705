// Test harness for framed streams: builds frames, splits a byte stream into
// frames independently of the library, runs the same bytes through the
// push-mode and pull-mode frame readers and the document-stream reader, and
// records what each of them reported.
#ifndef KLPX_FRAMES_HARNESS_H
#define KLPX_FRAMES_HARNESS_H

#include "kelpix_stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klpx_frames_test {

// A 12-byte header with the given magic (4 bytes) and length.
std::string header(std::string_view magic, uint64_t len);
// A well-formed frame around the payload.
std::string frame(std::string_view payload);

// What the bytes hold, found without the library: the complete frames'
// payloads, and how the stream ends (0 at a frame boundary, 15 for a bad
// magic, 35 for a length above `max`, 18 inside a header or payload). When
// it ends inside a payload, `partial` holds the payload bytes that arrived.
struct Frames {
    std::vector<std::string> payloads;
    error_code_t end = KLP_ERR_NONE;
    bool cut_in_payload = false;
    std::string partial;
};
Frames split_frames(std::string_view bytes, uint64_t max_document_size);

// Options of a run.
struct Config {
    bool continue_past_failed = false;
    bool continue_on_error = false;     // read option of every document
    uint64_t max_document_size = 0;
    int64_t refuse_at = -1;             // on_document returns false for this index
};

// One line per callback: events ("V ev token text"), errors ("E code line
// column byte offset") and documents ("D index ok code"), in call order.
using Log = std::vector<std::string>;

struct PushRun {
    Log log;
    std::vector<bool> feeds;  // the result of every feed
    bool finish = false;
    error_code_t error = KLP_ERR_NONE;
    uint64_t count = 0;
};
// The bytes fed in pieces of the given lengths (the rest in a last feed;
// an empty list feeds everything at once), then finish.
PushRun run_push(std::string_view bytes, const Config &cfg, const std::vector<size_t> &pieces = {});
PushRun run_push_bytewise(std::string_view bytes, const Config &cfg);

struct PullRun {
    std::vector<std::string> payloads;
    std::vector<bool> in_place;  // whether each payload pointed into the fed input
    int last = 0;                // the last result of next
    bool finish = false;
    error_code_t error = KLP_ERR_NONE;
    uint64_t count = 0;
};
PullRun run_pull(std::string_view bytes, uint64_t max_document_size, const std::vector<size_t> &pieces = {});

struct StreamRun {
    Log log;
    bool ok = false;
    error_code_t error = KLP_ERR_NONE;
    uint64_t count = 0;
};
// From a memory source (chunk 0) or a callback source that delivers at most
// `chunk` bytes per pull.
StreamRun run_stream(std::string_view bytes, const Config &cfg, uint32_t chunk = 0);

// What the three readers must report for the bytes, built from split_frames
// and each payload read alone as a document from memory: the log of the
// document stream, its count and error, and the extra lines push mode logs
// for a payload cut short.
struct Expected {
    Log log;
    Log partial_log;
    bool stopped = false;  // a document failed or was refused before the end
    uint64_t count = 0;
    error_code_t error = KLP_ERR_NONE;
};
Expected expect(std::string_view bytes, const Config &cfg);

std::string describe(const Log &log);

// Fuzzing entry: byte 0 picks the options, byte 1 seeds the split points;
// with bit 2 of byte 0 set the rest is a list of documents separated by
// 0x1E that are framed first (the last frame cut short when bit 5 is set),
// else the rest is the stream itself. True when every reader reports what
// `expect` says, whatever the split.
bool frames_agree(const uint8_t *data, size_t size);

}  // namespace klpx_frames_test

#endif
