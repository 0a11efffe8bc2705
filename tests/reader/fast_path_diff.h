// Differential check of the reader's fast paths: the same bytes read with
// the fast paths on and with every one of them off must give the caller
// exactly the same things, whether the document is read whole, pulled a few
// bytes at a time or fed in random pieces.
#ifndef KLPX_FAST_PATH_DIFF_H
#define KLPX_FAST_PATH_DIFF_H

#include "kelpix.h"

#include <cstdint>
#include <string>
#include <vector>

namespace klpx_test {

// How one read is driven.
struct ReadWay {
    enum Kind { whole, pull, feed } kind = whole;
    size_t chunk = 0;            // pull: bytes per pull
    std::vector<size_t> pieces;  // feed: piece lengths (the rest goes last)
};

// Put into a read's on_verified: the read gets no event callbacks at all.
bool no_events(void *userdata, klpx_event_t ev, const klpx_data_t *d);

// What a read installs beyond its flags: a refusal (with refuse_at n > 0
// the n-th event callback call, both callbacks counted, returns false), a
// unit policy (null: none) and pauses (with pause_every n > 0 every n-th call
// asks the reader to pause; the read then goes on after the byte that
// delivered it).
struct ReadSetup {
    uint64_t refuse_at = 0;
    const klpx_unit_policy_t *policy = nullptr;
    uint64_t pause_every = 0;
    // on_verified takes no type events and the reader is told so after the
    // open: those events are neither logged nor counted, and every other
    // event must come exactly as without the notice.
    bool type_events_unused = false;
    // A row hook and a turn hook registered after the open (with on_verified
    // alone): 1 takes every element and every turn's three events handed to
    // it, 2 only the first 0, 1 or 2 elements of each run and the first 0 to
    // 3 events of each turn (in turn), the rest coming one by one. Each
    // element or event taken is logged as its event; the hooks refuse and
    // leave pauses to on_verified as the setup asks, so every log must stay
    // exactly as without them. 3 takes every element as 1 does but takes
    // no turns (a reader given a row hook alone). 4 is 1 with a row hook
    // that reads no magnitudes (each must then be 0). 5 and 6 add a rows
    // hook (runs that span rows, their turns with them): 5 takes every event
    // handed to it, 6 only some of each call's first events (stopping before
    // an element, after it or inside its turn).
    unsigned row_hook = 0;
    // A type hook registered after the open (with on_verified alone, in
    // place of type_events_unused): 1 takes every annotation handed to it,
    // logging each event it describes as on_verified logs it; 2 takes every
    // other one and leaves the rest to on_verified. An annotation one of
    // whose events would be refused or ask for a pause is left to
    // on_verified, so every log must stay exactly as without the hook.
    unsigned type_hook = 0;
};

// Everything a caller can see of one read, as text: every event of the
// callbacks with its whole record, every want_unit call, every on_error call,
// the return values, the debug copy and the getters afterwards. The read gets
// both event callbacks when the flags set neither, else only those the flags
// set (on_verified set to no_events: none).
std::string observe_read(const std::string &doc, const klpx_read_flags_t &flags, const ReadWay &way, bool fast,
                         const ReadSetup &setup = {});

// Reads `doc` whole, pulled 1 to 7 bytes at a time and fed in random pieces
// (from `seed`), each with the fast paths on and off; every read must match
// the whole read with the fast paths off. On a difference returns false and
// describes it in *why (when given).
bool fast_paths_agree_on(const std::string &doc, const klpx_read_flags_t &flags, uint32_t seed,
                         std::string *why = nullptr, const ReadSetup &setup = {});

// One of four unit policies (which % 4): per-field rules on the keys .a,
// .k and .s.*, conversion targets, a required dimension, a unit required on
// every numeric value.
const klpx_unit_policy_t &test_unit_policy(unsigned which);

// Fuzzing entry: the first byte chooses options (limits, version rules,
// conversions, which event callbacks), the second seeds the feed split (and
// from 100 on installs a unit policy, from 150 on asks for pauses instead,
// from 200 on refuses an event); the rest is the document, checked with and
// without continue_on_error.
bool fast_paths_agree(const uint8_t *data, size_t size, std::string *why = nullptr);

}  // namespace klpx_test

#endif
