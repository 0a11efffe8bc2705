// Unit policies installed on a reader: what documents they let through,
// how the key path follows structs and arrays, and the installation rules
// (refused policies, reopening, calls from callbacks, feeds).
#include "kelpix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Deleter for std::unique_ptr that frees a reader through klpx_reader_destroy, so every test's
// reader is released even when an ASSERT returns early from the test body.
struct ReaderDeleter {
    void operator()(klpx_reader_t *r) const { klpx_reader_destroy(r); }
};
using Reader = std::unique_ptr<klpx_reader_t, ReaderDeleter>;

// Creates a reader and records a non-fatal failure if creation gives null; the handle is returned
// either way, so the caller's later ASSERT on installing a policy is what stops the test.
Reader make_reader() {
    Reader r(klpx_reader_create());
    EXPECT_NE(r, nullptr);
    return r;
}

// Event callback that adds one to the int behind ud for each event and returns true so reading
// goes on; it only exists to show that a policy's verdict does not depend on callbacks being
// present.
bool count_events(void *ud, klpx_event_t, const klpx_data_t *) {
    ++*static_cast<int *>(ud);
    return true;
}

// Reads a whole document from memory; with_callbacks installs both event
// callbacks, to show that the checks do not depend on them.
error_code_t read_doc(klpx_reader_t *r, const std::string &doc, bool with_callbacks = false) {
    // The counter lives on this stack frame; the callbacks that write to it run only inside
    // klpx_read below, before the function returns.
    int events = 0;
    klpx_read_flags_t flags{};
    if (with_callbacks) {
        flags.userdata = &events;
        flags.on_unverified = count_events;
        flags.on_verified = count_events;
    }
    // A failed open is reported as KLP_ERR_UNKNOWN_TOKEN_TYPE, a code no case expects, so the
    // caller's comparison fails and the failure shows the document.
    if (!klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &flags)) return KLP_ERR_UNKNOWN_TOKEN_TYPE;
    const bool ok = klpx_read(r);
    const error_code_t code = klpx_reader_get_error(r);
    // The boolean from klpx_read must agree with the stored error: true exactly when the code is
    // KLP_ERR_NONE. The document text is streamed into the failure message.
    EXPECT_EQ(ok, code == KLP_ERR_NONE) << doc;
    return code;
}

// A policy record with storage for its rules and dimensions.
struct Policy {
    // The vectors own the arrays that p points into, so p stays usable only while this object
    // lives and the vectors are not resized.
    std::vector<klpx_unit_rule_t> rules;
    std::vector<const char *> dims;
    klpx_unit_policy_t p{};

    // Builds the raw policy from owned storage; an empty list yields a count of zero, and
    // require_unit defaults to false. Targets, normalise and on_inexact stay zero.
    Policy(std::vector<klpx_unit_rule_t> r, std::vector<const char *> d = {}, bool require_unit = false)
        : rules(std::move(r)), dims(std::move(d)) {
        p.rules = rules.data();
        p.num_rules = static_cast<uint32_t>(rules.size());
        p.require_dimension_of = dims.data();
        p.num_require_dimension_of = static_cast<uint32_t>(dims.size());
        p.require_unit = require_unit;
    }
};

// A REQUIRE rule with base 0, for example req(".a", "m") requires numeric values at .a to carry a
// unit of the same dimension as metres.
klpx_unit_rule_t req(const char *path, const char *unit) { return {path, unit, 0, KLPX_UNIT_RULE_REQUIRE}; }

// Wraps inner in levels struct assignments under key s, innermost first: nest(2, ".v=1;") builds
// ".s={.v=1;};" and then ".s={.s={.v=1;};};", so the value's path is ".s.s.v".
std::string nest(int levels, const std::string &inner) {
    std::string s = inner;
    for (int i = 0; i < levels; ++i) s = ".s={" + s + "};";
    return s;
}

// A key one byte over the 64 bytes the key path keeps, so no path can be formed for values under
// it.
const std::string k65(65, 'k');

constexpr error_code_t OK = KLP_ERR_NONE;
constexpr error_code_t MISMATCH = KLP_ERR_UNIT_MISMATCH;

// Each row installs its policy on a fresh reader and reads the document twice, once with and once
// without callbacks, expecting the same code both times. Numeric values for which no path can be
// formed (65-byte keys, more than 32 levels) fail while rules exist, but pass with only
// dimensions, because without rules the path is never consulted.
TEST(ReaderPolicy, DocumentsUnderPolicies) {
    // policy owns its rules, doc is the whole document, code is the expected error from read_doc,
    // and name labels failures.
    const struct {
        Policy policy;
        std::string doc;
        error_code_t code;
        const char *name;
    } cases[] = {
        {Policy({req(".a", "m")}), ".a=<float:64,k~m>5;", OK, "rule selects"},
        {Policy({req(".a", "m")}), ".a=<float:64,s>5;", MISMATCH, "rule does not select"},
        {Policy({req(".a", "m")}), ".a=5;", MISMATCH, "rule with a unit, value without"},
        {Policy({req(".a", "m")}), ".a=5 k~m;", OK, "inline unit selects"},
        {Policy({req(".a", "m")}), ".a=5 s;", MISMATCH, "inline unit does not select"},
        {Policy({req(".a", "m")}), ".b=<float:64,s>5;", OK, "no rule for the key"},
        {Policy({req(".a", "m")}), ".a=\"text\";", OK, "strings of utf8 are not numeric"},
        {Policy({req(".a", "m")}), ".a=<float:64,s>\"12\";", MISMATCH, "numeric string with a unit"},
        {Policy({req(".a", "m")}), ".a=true;", OK, "booleans are not numeric"},
        {Policy({req(".a", "m")}), ".a=<float:64,s>;", OK, "typed null"},
        {Policy({req(".a", "m")}), ".a=sym;", OK, "symbols are not numeric"},
        {Policy({req(".a.b", "m")}), ".a={.b=<float:64,m>1;};", OK, "struct member"},
        {Policy({req(".a.b", "m")}), ".a={.b=<float:64,s>1;};", MISMATCH, "struct member refused"},
        {Policy({req(".a.b", "m")}), ".b=<float:64,s>1;.a={.c=<float:64,s>1;};", OK, "other members"},
        {Policy({req(".a.b", "m")}), ".a={.x={.y=1;};.b=<float:64,s>1;};", MISMATCH, "member after a nested struct"},
        {Policy({req(".a", "m")}), ".a={.b=1;};.a=<float:64,s>1;", MISMATCH, "top level after a struct"},
        {Policy({req(".s.*", "s")}), ".s={.t=<float:64,h>1;.u={.v=<float:64,s>2;};};", OK, "wildcard below"},
        {Policy({req(".s.*", "s")}), ".s={.u={.v=<float:64,m>2;};};", MISMATCH, "wildcard two levels below"},
        {Policy({req(".s.*", "s")}), ".s=<float:64,m>1;", OK, "wildcard not at its own key"},
        {Policy({req(".k", "s")}), ".k=<float:64,s>[1,2]/[3,4];", OK, "array elements share the key"},
        {Policy({req(".k", "m")}), ".k=<float:64,s>[1,2];", MISMATCH, "array elements refused"},
        {Policy({req(".k.x", "m")}), ".k=[{.x=<float:64,m>1;},{.x=<float:64,k~m>2;}];", OK, "struct in an array"},
        {Policy({req(".k.x", "m")}), ".k=[{.x=<float:64,m>1;},{.x=<float:64,s>2;}];", MISMATCH,
         "second struct in an array"},
        {Policy({req(".k", "m")}), ".k=[[{.x=1;}],<float:64,s>[2]];", MISMATCH, "element after a struct element"},
        {Policy({req(".zz", "m")}), "." + k65 + "=<float:64,m>1;", MISMATCH, "key of 65 bytes"},
        {Policy({req(".zz", "m")}), "." + k65 + "=\"x\";", OK, "key of 65 bytes, not numeric"},
        {Policy({}, {"m"}), "." + k65 + "=<float:64,m>1;", OK, "key of 65 bytes without rules"},
        {Policy({req(".s.*", "m")}), nest(32, ".v=<float:64,m>1;"), OK, "32 levels"},
        {Policy({req(".s.*", "m")}), nest(33, ".v=<float:64,m>1;"), MISMATCH, "33 levels"},
        {Policy({req(".s.*", "m")}), nest(33, ".v=\"x\";"), OK, "33 levels, not numeric"},
        {Policy({req(".s.*", "m")}), nest(33, ".v=<float:64,m>1;"), MISMATCH, "33 levels"},
        {Policy({}, {"m"}), nest(33, ".v=<float:64,m>1;"), OK, "33 levels without rules"},
        // The struct under the lost key is dropped from the path; the element
        // after it has no path either, never the dropped struct's member.
        {Policy({req(".v", "m")}), "." + k65 + "=[[{.v=\"x\";}],<float:64,m>[5]];", MISMATCH,
         "element after a struct under a lost key"},
        {Policy({req(".v", "m")}), ".k=[[{.v=\"x\";}],<float:64,m>[5]];", OK,
         "element after a struct under a usable key"},
        {Policy({req(".s.*", "m")}), nest(32, ".arr=[[{.v=\"x\";}],<float:64,m>[5]];"), MISMATCH,
         "element after a struct too deep for the path"},
        {Policy({req(".s.*", "m")}), nest(31, ".arr=[[{.v=\"x\";}],<float:64,m>[5]];"), OK,
         "element after a struct just deep enough for the path"},
        {Policy({req(".s.*", "m")}), nest(32, ".arr=[[{.v=\"x\";}]];.w=<float:64,m>5;"), OK,
         "next member after a struct too deep for the path"},
        {Policy({}, {}, true), ".a=5;", MISMATCH, "require_unit"},
        {Policy({}, {}, true), ".a=5 m;.b=\"x\";.c=true;", OK, "require_unit met"},
        {Policy({}, {"m", "s"}), ".a=<float:64,k~m>1;.b=1 h;", OK, "dimensions met"},
        {Policy({}, {"m", "s"}), ".a=1 k~g;", MISMATCH, "dimension not met"},
        {Policy({}, {"m"}, false), "#!kelpix 1.1\n.a=<datetime>5;", OK, "datetimes are not numeric"},
    };
    // A new reader per row and per callback mode, so neither an installed policy nor a followed
    // path carries over between runs.
    for (const auto &c : cases) {
        for (bool with_callbacks : {false, true}) {
            Reader r = make_reader();
            // Installation must succeed for every row; all the policies here are well formed.
            ASSERT_TRUE(klpx_reader_set_unit_policy(r.get(), &c.policy.p)) << c.name;
            EXPECT_EQ(read_doc(r.get(), c.doc, with_callbacks), c.code) << c.name << " callbacks " << with_callbacks;
        }
    }
}

// A policy that sets only on_inexact and normalise_base is not active, as the parse tests show, so
// a unitless value, a 65-byte key and a squared affine unit all pass.
TEST(ReaderPolicy, InactivePolicyChangesNothing) {
    klpx_unit_policy_t leave_only{};
    leave_only.on_inexact = KLPX_UNIT_INEXACT_LEAVE;
    leave_only.normalise_base = 16;
    Reader r = make_reader();
    ASSERT_TRUE(klpx_reader_set_unit_policy(r.get(), &leave_only));
    EXPECT_EQ(read_doc(r.get(), ".a=5;." + k65 + "=<float:64,°C^2>1;"), OK);
}

TEST(ReaderPolicy, InstallingAndReplacing) {
    // A null reader is refused whether or not a policy is given.
    EXPECT_FALSE(klpx_reader_set_unit_policy(nullptr, nullptr));
    Policy metres({req(".a", "m")});
    EXPECT_FALSE(klpx_reader_set_unit_policy(nullptr, &metres.p));

    Reader r = make_reader();
    const std::string seconds = ".a=<float:64,s>1;";
    ASSERT_TRUE(klpx_reader_set_unit_policy(r.get(), &metres.p));
    EXPECT_EQ(read_doc(r.get(), seconds), MISMATCH);

    // Refused policies of every kind leave the installed one in place.
    Policy bad_path({req("a.b", "s")});
    // Mode 2 lies outside the rule mode enum, so this rule is refused when the policy is parsed.
    Policy bad_mode({{".a", "s", 0, static_cast<klpx_unit_rule_mode_t>(2)}});
    // Nine targets is one more than the eight that parsing accepts.
    klpx_unit_target_t targets[9];
    for (auto &t : targets) t = {"s", 0};
    klpx_unit_policy_t nine_targets{};
    nine_targets.targets = targets;
    nine_targets.num_targets = 9;
    klpx_unit_policy_t bad_base{};
    bad_base.targets = targets;
    bad_base.num_targets = 1;
    // This is set after nine_targets was built over the same array, but that policy is refused for
    // its count anyway; bad_base reads only targets[0], whose base 63 is refused.
    targets[0].base = 63;
    for (const klpx_unit_policy_t *bad : {&bad_path.p, &bad_mode.p, &nine_targets, &bad_base}) {
        EXPECT_FALSE(klpx_reader_set_unit_policy(r.get(), bad));
        // The error still comes from the earlier mismatching read, which shows that a refusal
        // leaves the stored error untouched.
        EXPECT_EQ(klpx_reader_get_error(r.get()), MISMATCH) << "a refused policy sets no error";
        EXPECT_EQ(read_doc(r.get(), seconds), MISMATCH);
    }

    // The policy survives reopening, also after a clean read.
    EXPECT_EQ(read_doc(r.get(), ".a=<float:64,m>1;"), OK);
    // Reading metres at .a first shows that a successful document does not clear the policy for
    // the next one.
    EXPECT_EQ(read_doc(r.get(), seconds), MISMATCH);

    // The key path starts afresh with every document.
    EXPECT_EQ(read_doc(r.get(), ".x={.y={"), KLP_ERR_INCOMPLETE_KLPX_STREAM);
    // The incomplete document left two structs open; the next document's .a is treated as top
    // level again, so reopening reset the path.
    EXPECT_EQ(read_doc(r.get(), seconds), MISMATCH);
    EXPECT_EQ(read_doc(r.get(), ".a=<float:64,m>1;"), OK);

    // A null policy removes it.
    ASSERT_TRUE(klpx_reader_set_unit_policy(r.get(), nullptr));
    // With the policy removed, seconds at .a pass.
    EXPECT_EQ(read_doc(r.get(), seconds), OK);
}

// Calls klpx_reader_set_unit_policy from inside a callback and records what
// it answered.
struct Reentry {
    // reader and policy are what the callback installs; calls counts ASSIGN_START events,
    // any_accepted records any accepted install, and code_seen holds the reader's error right
    // after the last attempt.
    klpx_reader_t *reader = nullptr;
    const klpx_unit_policy_t *policy = nullptr;
    int calls = 0;
    bool any_accepted = false;
    error_code_t code_seen = KLP_ERR_NONE;
};

// Acts only on KLPX_EV_ASSIGN_START and returns true every time, so the read is never stopped by
// the callback itself.
bool set_policy_on_assign(void *ud, klpx_event_t ev, const klpx_data_t *) {
    auto *re = static_cast<Reentry *>(ud);
    if (ev != KLPX_EV_ASSIGN_START) return true;
    ++re->calls;
    if (klpx_reader_set_unit_policy(re->reader, re->policy)) re->any_accepted = true;
    re->code_seen = klpx_reader_get_error(re->reader);
    return true;
}

// Runs once over a whole buffer and once through feed calls. In both modes, installing from inside
// a callback must be refused without disturbing the read.
TEST(ReaderPolicy, RefusedFromInsideCallbacks) {
    Policy metres({req(".a", "m")});
    for (bool feed : {false, true}) {
        Reader r = make_reader();
        ASSERT_TRUE(klpx_reader_set_unit_policy(r.get(), &metres.p));
        Reentry re;
        re.reader = r.get();
        re.policy = nullptr;  // would remove the policy
        klpx_read_flags_t flags{};
        flags.userdata = &re;
        flags.on_verified = set_policy_on_assign;
        const std::string doc = ".b=1;.a=<float:64,s>1;";
        bool ok;
        if (feed) {
            ASSERT_TRUE(klpx_open_read_feed(r.get(), nullptr, &flags));
            ok = klpx_read_feed(r.get(), doc.data(), doc.size()) && klpx_read_finish(r.get());
        } else {
            ASSERT_TRUE(klpx_open_read_mem(r.get(), doc.data(), doc.size(), nullptr, 0, &flags));
            ok = klpx_read(r.get());
        }
        // The document has two statements, .b and .a, so two ASSIGN_START events mean the read
        // reached the second statement after the first refusal.
        EXPECT_EQ(re.calls, 2) << "the read went on after the refusal; feed " << feed;
        EXPECT_FALSE(re.any_accepted) << feed;
        // The refusal stores nothing: the read so far had no error.
        EXPECT_EQ(re.code_seen, KLP_ERR_NONE) << feed;
        // The policy in force did not change: the second value still fails.
        EXPECT_FALSE(ok) << feed;
        // The mismatch comes from .a carrying seconds under the metres rule that stayed installed.
        EXPECT_EQ(klpx_reader_get_error(r.get()), MISMATCH) << feed;
        // And it is still installed afterwards.
        EXPECT_EQ(read_doc(r.get(), ".a=<float:64,s>1;"), MISMATCH) << feed;
    }
}

// A policy installed after part of a document has been fed finds no followed path for that
// document. A later document, or a policy installed before the first feed, has the path followed
// from its start.
TEST(ReaderPolicy, RulesInstalledBetweenFeedsOfOneDocument) {
    Policy seconds_at_b({req(".b", "s")});
    Reader r = make_reader();
    ASSERT_TRUE(klpx_open_read_feed(r.get(), nullptr, nullptr));
    const std::string head = ".a={";
    ASSERT_TRUE(klpx_read_feed(r.get(), head.data(), head.size()));
    // The path of this document was not followed so far; the value inside
    // .a must not be taken for a top-level .b.
    ASSERT_TRUE(klpx_reader_set_unit_policy(r.get(), &seconds_at_b.p));
    const std::string rest = ".b=<float:64,s>1;};";
    // The value sits at .a.b, but because its path cannot be formed it fails under the rule for .b
    // even though seconds would select. It is not matched as .b.
    EXPECT_FALSE(klpx_read_feed(r.get(), rest.data(), rest.size()));
    EXPECT_EQ(klpx_reader_get_error(r.get()), MISMATCH);
    // The next document follows its path from the start.
    EXPECT_EQ(read_doc(r.get(), ".a={.b=<float:64,m>1;};.b=<float:64,h>1;"), OK);

    // Installed before the first feed, the path is followed from the start.
    ASSERT_TRUE(klpx_open_read_feed(r.get(), nullptr, nullptr));
    // Installed after opening but before any bytes, so the whole document's path is followed.
    ASSERT_TRUE(klpx_reader_set_unit_policy(r.get(), &seconds_at_b.p));
    const std::string doc = ".a={.b=<float:64,m>1;};.b=<float:64,h>1;";
    EXPECT_TRUE(klpx_read_feed(r.get(), doc.data(), doc.size()));
    EXPECT_TRUE(klpx_read_finish(r.get()));

    // Replacing rules by other rules keeps the path that was followed.
    Policy metres_at_b({req(".a.b", "m")});
    // The seconds policy from above is still installed, so the path of this document is followed
    // from its first byte.
    ASSERT_TRUE(klpx_open_read_feed(r.get(), nullptr, nullptr));
    ASSERT_TRUE(klpx_read_feed(r.get(), head.data(), head.size()));
    // Rules replaced by rules mid-document keep the path already followed, so .a stays open and
    // the next value is matched as .a.b.
    ASSERT_TRUE(klpx_reader_set_unit_policy(r.get(), &metres_at_b.p));
    const std::string rest_m = ".b=<float:64,k~m>1;};";
    // Kilometres select metres, so the value at .a.b passes the new rule.
    EXPECT_TRUE(klpx_read_feed(r.get(), rest_m.data(), rest_m.size()));
    EXPECT_TRUE(klpx_read_finish(r.get()));
}

}  // namespace
