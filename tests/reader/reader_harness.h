// Test harness for the reader: runs a document through the reader in
// several ways and records every event and every reported error.
#ifndef KLPX_READER_HARNESS_H
#define KLPX_READER_HARNESS_H

#include "kelpix.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace klpx_test {

struct ErrorReport {
    error_code_t code;
    uint64_t line, column;
    uint32_t byte;
    uint64_t offset;
    bool operator==(const ErrorReport &o) const {
        return code == o.code && line == o.line && column == o.column && byte == o.byte && offset == o.offset;
    }
};

// Everything a read produced.
struct ReadResult {
    bool ok = false;
    std::vector<std::string> events;      // on_verified: "name token [data] {unit source}"
    std::vector<std::string> unverified;  // on_unverified, the same way
    std::vector<ErrorReport> errors;  // on_error calls in order
    ErrorReport last{};               // the getters after the read
    uint64_t recoveries = 0, skipped = 0;
    bool operator==(const ReadResult &o) const {
        return ok == o.ok && events == o.events && unverified == o.unverified && errors == o.errors && last == o.last &&
               recoveries == o.recoveries && skipped == o.skipped;
    }
};

std::string event_name(klpx_event_t ev);
std::string describe(const ReadResult &r);

// Options applied on top of the recording callbacks.
struct Options {
    klpx_read_flags_t flags{};
};

// The whole document from memory (scanned in place).
ReadResult read_mem(const std::string &doc, const klpx_read_flags_t *flags = nullptr);
// The same, with the events seen by on_unverified in `events`.
ReadResult read_mem_unverified(const std::string &doc, const klpx_read_flags_t *flags = nullptr);
// Pulled through a callback source that delivers `chunk` bytes per pull.
ReadResult read_pull(const std::string &doc, size_t chunk, const klpx_read_flags_t *flags = nullptr);
// Fed in the given pieces (lengths; the rest goes in a last feed).
ReadResult read_feed(const std::string &doc, const std::vector<size_t> &pieces,
                     const klpx_read_flags_t *flags = nullptr);
// Fed in random pieces of 1 to max_piece bytes.
ReadResult read_feed_random(const std::string &doc, std::mt19937 &rng, size_t max_piece,
                            const klpx_read_flags_t *flags = nullptr);

// Every reported error is either recovered (counted) or the one that ended
// the read; without continue_on_error nothing is recovered or skipped; the
// code "recovered" is never reported; a read that ended well keeps no error.
bool errors_accounted(const ReadResult &res, bool continue_on_error, size_t doc_size);

// Fuzzing entry: the first bytes of `data` choose read options and a split
// pattern, the rest is the document. Reads it whole, pulled a byte at a time
// and fed in pieces; true when all three results are identical and the
// whole read's errors are accounted for (errors_accounted).
bool split_equivalent(const uint8_t *data, size_t size);

// Only the error tuple of a whole read.
ErrorReport first_error(const std::string &doc, const klpx_read_flags_t *flags = nullptr);

}  // namespace klpx_test

#endif
