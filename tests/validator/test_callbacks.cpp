// The callbacks' side of the event protocol: the order of on_unverified and
// on_verified, a refusal stopping the read with scanner_callback_failed at
// any event, and a reader without callbacks checking exactly as one with.
#include "event_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct Refuser {
    int refuse_at = -1;        // index among the events the chosen callback sees
    bool in_verified = true;   // which callback refuses
    int seen_unverified = 0, seen_verified = 0;
    std::vector<std::string> log;  // "U ..." and "V ..." in call order
    std::vector<error_code_t> errors;
};

bool on_unverified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *s = static_cast<Refuser *>(ud);
    s->log.push_back("U " + klpx_vtest::describe_event(ev, d));
    return !(!s->in_verified && s->seen_unverified++ == s->refuse_at);
}

bool on_verified(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *s = static_cast<Refuser *>(ud);
    s->log.push_back("V " + klpx_vtest::describe_event(ev, d));
    return !(s->in_verified && s->seen_verified++ == s->refuse_at);
}

void on_error(void *ud, error_code_t code, uint64_t, uint64_t, uint32_t, uint64_t) {
    static_cast<Refuser *>(ud)->errors.push_back(code);
}

struct Outcome {
    bool ok;
    error_code_t error;
};

Outcome run(const std::string &doc, Refuser &s, bool continue_on_error = false) {
    klpx_read_flags_t f{};
    f.userdata = &s;
    f.on_unverified = on_unverified;
    f.on_verified = on_verified;
    f.on_error = on_error;
    f.continue_on_error = continue_on_error;
    klpx_reader_t *r = klpx_reader_create();
    Outcome o{false, KLP_ERR_NONE};
    if (klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f)) o.ok = klpx_read(r);
    o.error = klpx_reader_get_error(r);
    klpx_reader_destroy(r);
    return o;
}

// Every kind of event: annotations, inference, structs, rows, octets.
const std::string kDoc = "#!kelpix 1.1\n.a=<uint:8>5;.b=1.5 m;.c={.d=\"x\";};.e=[1,2]/[3,4];"
                         ".o=\0\x01\x01\0z\0;.t=on;.n=;"s;

TEST(Callbacks, UnverifiedThenVerifiedForEveryEvent) {
    Refuser s;
    ASSERT_TRUE(run(kDoc, s).ok);
    ASSERT_EQ(s.log.size() % 2, 0u);
    for (size_t i = 0; i < s.log.size(); i += 2) {
        EXPECT_EQ(s.log[i][0], 'U') << i;
        EXPECT_EQ(s.log[i + 1][0], 'V') << i;
        // The same record, except for a type_start (the unverified one has
        // no type yet).
        if (s.log[i].find("type_start") == std::string::npos) {
            EXPECT_EQ(s.log[i].substr(1), s.log[i + 1].substr(1));
        }
    }
    EXPECT_EQ(s.log.front(), "U stream_start 0 0/0/0 u=no_unit");
    EXPECT_EQ(s.log.back(), "V stream_end 0 0/0/0 u=no_unit");
}

// Refusing the k-th event, in either callback, stops the read right there
// with scanner_callback_failed, reported once, with nothing delivered after
// it, and never recovered.
TEST(Callbacks, RefusalAtAnyEventStopsTheRead) {
    Refuser all;
    ASSERT_TRUE(run(kDoc, all).ok);
    const size_t total = all.log.size() / 2;
    for (bool verified : {false, true}) {
        for (size_t k = 0; k < total; ++k) {
            for (bool coe : {false, true}) {
                SCOPED_TRACE((verified ? "on_verified refuses event " : "on_unverified refuses event ") +
                             std::to_string(k) + (coe ? " with continue_on_error" : ""));
                Refuser s;
                s.refuse_at = static_cast<int>(k);
                s.in_verified = verified;
                const Outcome o = run(kDoc, s, coe);
                EXPECT_FALSE(o.ok);
                EXPECT_EQ(o.error, KLP_ERR_SCANNER_CALLBACK_FAILED);
                EXPECT_EQ(s.errors, std::vector<error_code_t>{KLP_ERR_SCANNER_CALLBACK_FAILED});
                // Exactly the calls up to the refusing one.
                const size_t calls = 2 * k + (verified ? 2 : 1);
                ASSERT_EQ(s.log.size(), calls);
                EXPECT_EQ(s.log, std::vector<std::string>(all.log.begin(), all.log.begin() + calls));
            }
        }
    }
}

// A refused type_start in on_unverified comes before the annotation is
// parsed: even a malformed annotation then fails with the callback's code.
TEST(Callbacks, UnverifiedTypeStartRefusedBeforeParsing) {
    Refuser s;
    s.refuse_at = 2;  // stream_start, assign_start, type_start
    s.in_verified = false;
    const Outcome o = run(".a=<uint:8,_1>1;", s);
    EXPECT_EQ(o.error, KLP_ERR_SCANNER_CALLBACK_FAILED);
    EXPECT_EQ(s.log.back(), "U type_start 7 0/0/0 [uint:8,_1] u=no_unit");
}

// Validation does not depend on whether anybody listens.
TEST(Callbacks, NoCallbacksSameErrors) {
    const std::string docs[] = {
        kDoc, ".a=<uint:8,_1>1;", ".t=<datetime>0;", ".x=5 xyzzy;", ".x=<float:64,m>5 km;",
        ".a=[1,2]/[3];", ".a=[1,[2,3]]/[4,5,6];", ".a=<float:64,{{{{{{{{{{{{{{{{{{a}>1;", ".b=[<bool>on, 2];",
    };
    for (const auto &doc : docs) {
        SCOPED_TRACE(doc);
        auto probe = [&](bool with) {
            klpx_read_flags_t f{};
            Refuser s;
            if (with) {
                f.userdata = &s;
                f.on_unverified = on_unverified;
                f.on_verified = on_verified;
            }
            klpx_reader_t *r = klpx_reader_create();
            bool ok = klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f) && klpx_read(r);
            std::vector<uint64_t> out = {ok, klpx_reader_get_error(r), klpx_reader_get_error_line(r),
                                         klpx_reader_get_error_column(r), klpx_reader_get_error_byte(r),
                                         klpx_reader_get_error_offset(r)};
            klpx_reader_destroy(r);
            return out;
        };
        EXPECT_EQ(probe(false), probe(true));
    }
}

}  // namespace
