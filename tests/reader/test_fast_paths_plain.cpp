// Keys on the statement path (its first byte and the '=' after the key
// checked from tables prepared once, the length limit read once per run of
// statements): against the reader with every fast path off, for every byte
// after a key of every length, keys of every key byte in every position,
// keys at and across the identifier length limit and the text limit, and
// documents that end inside a key; plain numbers of every length around a
// word of digits with what follows them.
#include "fast_path_expect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

// Every byte a key may hold after its first, in an order that puts each
// class beside every other.
const std::string key_bytes = "aZ9_bY8+cX7dW6-eV5fU4gT3hS2iR1jQ0kPlOmNnMoLpKqJrIsHtGuFvEwDxCyBzA";

// A key of len bytes: 'k', then key_bytes from `from` on (wrapping round).
std::string key_of(size_t len, size_t from) {
    std::string k = "k";
    for (size_t j = 1; j < len; ++j) k += key_bytes[(from + j) % key_bytes.size()];
    return k;
}

// A key of 1-20 bytes followed by each byte value that is not a key byte;
// the statement after it shows where reading went on
// (continue_on_error goes past the errors).
TEST(FastPathKeys, EveryByteEndsAKeyAtEveryPosition) {
    std::vector<unsigned> stops;
    for (unsigned c = 0; c < 0x80; ++c)
        if (key_bytes.find(static_cast<char>(c)) == std::string::npos) stops.push_back(c);
    for (unsigned c : {0x80u, 0xC3u, 0xE2u, 0xFFu}) stops.push_back(c);
    uint32_t seed = 1;
    for (unsigned c : stops) {
        std::string doc;
        for (size_t len = 1; len <= 20; ++len) doc += "." + key_of(len, len) + static_cast<char>(c) + "=1;\n.z=2;\n";
        expect_same(doc, verified_alone(), seed++);
    }
}

// Keys of every key byte at every position, of lengths around eight bytes
// and longer, with values of each kind the statement path takes and one it leaves.
TEST(FastPathKeys, EveryKeyByteAtEveryPosition) {
    uint32_t seed = 1;
    for (size_t len : {2u, 3u, 8u, 9u, 10u, 11u, 17u, 18u, 30u}) {
        std::string doc;
        for (size_t from = 0; from < key_bytes.size(); ++from) {
            const std::string k = key_of(len, from);
            doc += "." + k + "=1;." + k + "=\"x\";\n." + k + "=true;." + k + "=<uint:8>2;";
        }
        doc += ".s={." + key_of(len, 5) + "=-1.5;};\n";
        expect_same(doc, verified_alone(), seed++);
        expect_same(doc, {}, seed++);
    }
}

// The identifier length limit at, below and above keys of 1-26 bytes, and
// the text limit at every byte of a document of long keys.
TEST(FastPathKeys, KeysAtTheLengthAndTextLimits) {
    std::string doc;
    for (size_t len = 1; len <= 26; ++len) doc += "." + key_of(len, 3 * len) + "=" + std::to_string(len) + ";\n";
    doc += ".s={." + key_of(12, 1) + "=\"v\";." + key_of(9, 2) + "=false;};\n";
    for (uint16_t lim = 1; lim <= 28; ++lim) {
        klpx_read_flags_t f = verified_alone();
        f.max_identifier_length = lim;
        expect_same(doc, f, lim);
    }
    const std::string longs = ".abcdefghijklmnopqrstu=1;.AB_cd_09xyzQ=2;\n.s={.k123456789_=3;};.x0123456789ab=\"s\";";
    for (uint64_t n = 1; n <= longs.size() + 1; ++n) {
        klpx_read_flags_t f = verified_alone();
        f.max_text_bytes = n;
        expect_same(longs, f, static_cast<uint32_t>(n));
        f.max_identifier_length = 9;
        expect_same(longs, f, static_cast<uint32_t>(n) + 1000);
    }
}

// Documents that end inside a key or right after it.
TEST(FastPathKeys, DocumentsEndingInsideAKey) {
    const std::string doc = ".a=1;.abcdefghijklmnopqrstuvwxyz_0123456789=2;.q_9=3;.abcdefghijk";
    for (size_t end = 1; end <= doc.size(); ++end) {
        expect_same(doc.substr(0, end), verified_alone(), static_cast<uint32_t>(end));
        expect_same(doc.substr(0, end) + "=4;", verified_alone(), static_cast<uint32_t>(end));
    }
}

}  // namespace

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

// Plain numbers of 1-21 digits (a word of eight is read at once where that
// many bytes are left) followed by each kind of byte that ends or continues
// them, at the top level and in a struct, with the number length limit at
// and around their lengths and the document cut after each byte.
TEST(FastPathNumbers, DigitRunsAndWhatFollowsThem) {
    const std::vector<std::string> after = {";",  ";;", ";\n", "x;", ".;", ".5;", "e1;", " ;", "\n;",
                                            "_;", "-;", "0;", ";x", "",   "\xC3\xA9;", "}"};
    uint32_t seed = 1;
    for (size_t len = 1; len <= 21; ++len) {
        std::string digits;
        for (size_t j = 0; j < len; ++j) digits += static_cast<char>('1' + (j * 7 + len) % 9);
        for (const std::string &a : after) {
            expect_same(".k=" + digits + a + "\n.z=1;", verified_alone(), seed++);
            expect_same(".s={.k=" + digits + a + ".y=2;};", verified_alone(), seed++);
        }
        const std::string doc = ".a=" + digits + ";.b=0;.c=" + digits + "0;\n";
        for (uint16_t lim = 1; lim <= 23; ++lim) {
            klpx_read_flags_t f = verified_alone();
            f.max_number_length = lim;
            expect_same(doc, f, seed++);
        }
        for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
            klpx_read_flags_t f = verified_alone();
            f.max_text_bytes = n;
            expect_same(doc, f, seed++);
            expect_same(doc.substr(0, n), verified_alone(), seed++);
        }
    }
}

}  // namespace
