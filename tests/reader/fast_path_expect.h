// The differential check of the reader's fast paths as a test expectation,
// for the test files that read many documents that way, and the ways a
// caller can listen.
#ifndef KLPX_FAST_PATH_EXPECT_H
#define KLPX_FAST_PATH_EXPECT_H

#include "fast_path_diff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klpx_test {

// Expects `doc` to show the caller the same with the fast paths on and off
// (fast_paths_agree_on), with and without continue_on_error; a difference
// is reported with the document.
inline void expect_same(const std::string &doc, klpx_read_flags_t flags = {}, uint32_t seed = 1,
                        const ReadSetup &setup = {}) {
    for (bool coe : {false, true}) {
        flags.continue_on_error = coe;
        std::string why;
        EXPECT_TRUE(fast_paths_agree_on(doc, flags, seed, &why, setup))
            << (coe ? "with" : "without") << " continue_on_error: " << why
            << "\ndocument: " << escape_bytes(doc.data(), doc.size());
    }
}

// `f` listening through on_verified alone, which accepts every event (the
// shortest path of the validator).
inline klpx_read_flags_t verified_alone(klpx_read_flags_t f = {}) {
    f.on_unverified = nullptr;
    f.on_verified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    return f;
}

// The ways a caller can listen: both callbacks, on_verified alone,
// on_unverified alone, and no event callback at all.
inline std::vector<klpx_read_flags_t> listeners() {
    auto yes = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    std::vector<klpx_read_flags_t> out(4);
    out[1].on_verified = yes;
    out[2].on_unverified = yes;
    out[3].on_verified = no_events;
    return out;
}

// expect_same for `doc` listened to in each of the `ways` (on_verified
// alone unless given), under a refusal at each callback call from 1 to
// `refusals` and under a pause asked for every n-th call, n from 1 to
// `pauses` (each seeded by its number).
inline void expect_same_under_stops(const std::string &doc, uint64_t refusals, uint64_t pauses,
                                    const std::vector<klpx_read_flags_t> &ways = {verified_alone()}) {
    for (const klpx_read_flags_t &f : ways) {
        for (uint64_t n = 1; n <= refusals; ++n) {
            ReadSetup refuse;
            refuse.refuse_at = n;
            expect_same(doc, f, static_cast<uint32_t>(n), refuse);
        }
        for (uint64_t every = 1; every <= pauses; ++every) {
            ReadSetup pause;
            pause.pause_every = every;
            expect_same(doc, f, static_cast<uint32_t>(every), pause);
        }
    }
}

// expect_same for `doc` listened to through `f`, under each of the test unit
// policies and with want_unit set (the differential read puts its own
// logging callback in its place).
inline void expect_same_under_unit_settings(const std::string &doc, klpx_read_flags_t f, uint32_t seed) {
    for (unsigned which = 0; which < 4; ++which) {
        ReadSetup policy;
        policy.policy = &test_unit_policy(which);
        expect_same(doc, f, seed, policy);
    }
    f.want_unit = [](void *, const klpx_data_t *, value_unit_t *, uint32_t *) { return true; };
    expect_same(doc, f, seed);
}

}  // namespace klpx_test

#endif
