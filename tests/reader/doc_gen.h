// Random documents of every construct of the notation, and small random
// mutations of them, for tests that compare ways of reading or writing.
#ifndef KLPX_DOC_GEN_H
#define KLPX_DOC_GEN_H

#include <random>
#include <string>

namespace klpx_test {

// A random document of the notation's constructs with blanks, line ends,
// comments and multi-byte characters scattered between and inside tokens.
class DocGen {
public:
    explicit DocGen(uint32_t seed) : rng_(seed) {}

    std::string document(int statements) {
        std::string d;
        // One document in four declares a version, and versioned_ then lets number() and typed()
        // reach the datetime entries at the ends of their tables, so unversioned documents never
        // contain them.
        versioned_ = pick(4) == 0;
        if (versioned_) d += "#!kelpix 1.2\n";
        // Top-level statements start at depth 0, and element() uses this depth to stop nesting.
        for (int i = 0; i < statements; ++i) statement(d, 0);
        return d;
    }

private:
    std::mt19937 rng_;
    bool versioned_ = false;  // datetime literals need a declared version
    // Returns a uniform value in 0 to n - 1, so n must be at least 1; every call here passes 2 or
    // more.
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    void blanks(std::string &d) {
        // The two empty entries make writing no blank the likeliest choice (2 in 10), and one
        // entry is a comment ended by a line break.
        static const char *const kinds[] = {"", "", " ", "\t", "\n", "\r\n", "\r", "  \t ", " # note\n", "\n\n"};
        d += kinds[pick(10)];
    }
    void key(std::string &d) {
        static const char *const keys[] = {"a", "key", "x_1", "K-2+", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
                                           "long_key_name_with_many_characters"};
        // Every key is written with a leading '.'.
        d += '.';
        d += keys[pick(7)];
    }
    // Appends a number or datetime literal; true for a datetime literal.
    bool number(std::string &d) {
        static const char *const nums[] = {"0", "17", "-3", "1.5", "1.", ".5", "-0.25e-3", "6E+10", "123456789012345",
                                           "2024-02-29", "2024-02-29T12:30:00Z", "1999-12-31T23:59:59.5+01:00"};
        // Indices 9 to 11 are the datetime literals, reachable only when versioned_; for example,
        // k = 10 returns true, which value() uses to leave off the unit.
        const unsigned k = pick(versioned_ ? 12 : 9);
        d += nums[k];
        return k >= 9;
    }
    void string_lit(std::string &d) {
        static const char *const parts[] = {"plain", "with space", "\xC3\xA4\xC3\xB6\xC3\xBC", "\xF0\x9F\x98\x80",
                                            "tab\there", "line\nbreak", "esc \\\" \\\\ \\n", "#hash", ""};
        d += '"';
        // A literal joins 1 to 3 parts, so it comes out empty only when every chosen part is the
        // empty one.
        const unsigned n = 1 + pick(3);
        for (unsigned i = 0; i < n; ++i) d += parts[pick(9)];
        d += '"';
        // One string in four is followed by a second literal after a blank.
        if (pick(4) == 0) {
            d += " \"";
            d += parts[pick(9)];
            d += '"';
        }
    }
    // Octets open and close with a zero byte, with 0 to 2 chunks between them: a 0x01 byte, a
    // two-byte length low byte first, then that many random bytes; for example, length 300 writes
    // 0x2C and then 0x01.
    void octets(std::string &d) {
        d += '\0';
        const unsigned chunks = pick(3);
        for (unsigned c = 0; c < chunks; ++c) {
            const unsigned len = 1 + pick(300);
            d += '\x01';
            d += static_cast<char>(len & 0xFF);
            d += static_cast<char>(len >> 8);
            for (unsigned i = 0; i < len; ++i) d += static_cast<char>(pick(256));
        }
        d += '\0';
    }
    void element(std::string &d, int depth, bool alone) {
        // Below depth 3 all seven kinds can be chosen; from depth 3 on, only kinds 0 to 4, so
        // element() stops adding arrays and blocks there.
        unsigned k = pick(depth < 3 ? 7 : 5);
        if (k == 4 && alone) k = 0;  // "[ ]" is an empty row, not a null element
        switch (k) {
            case 0: number(d); break;
            case 1: string_lit(d); break;
            case 2: d += "sym_b\xC3\xA9"; break;
            case 3: d += "&.r.s"; break;
            case 4: break;  // a null element
            case 5: array(d, depth + 1); break;
            default:
                d += '{';
                statement(d, depth + 1);
                d += '}';
        }
    }
    void array(std::string &d, int depth) {
        // One or two rows, separated by '/', and every row has the same n elements, 0 to 3, so n =
        // 0 writes "[]".
        const unsigned rows = 1 + pick(2);
        const unsigned n = pick(4);
        for (unsigned r = 0; r < rows; ++r) {
            if (r) {
                blanks(d);
                d += '/';
                blanks(d);
            }
            d += '[';
            for (unsigned i = 0; i < n; ++i) {
                if (i) d += ',';
                blanks(d);
                // alone is true when the row has a single element, where an empty element would
                // read as an empty row.
                element(d, depth, n == 1);
                // Half the elements get a trailing space before the ',' or ']'.
                if (pick(2)) d += ' ';
            }
            d += ']';
        }
    }
    void value(std::string &d, int depth) {
        // Choice 8 falls to the default, which writes nothing between '=' and ';'.
        switch (pick(9)) {
            case 0:
                // A datetime carries no unit.
                if (!number(d) && pick(2)) d += " kg\xC2\xB7m/s\xC2\xB2";
                break;
            case 1: string_lit(d); break;
            case 2: d += "true"; break;
            case 3: d += "&.other.ref"; break;
            case 4: array(d, depth); break;
            case 5:
                d += '{';
                // A block holds 0 to 2 statements one level deeper.
                for (unsigned i = pick(3); i > 0; --i) statement(d, depth + 1);
                d += '}';
                break;
            case 6: octets(d); break;
            case 7: typed(d); break;
            default: break;  // a null value
        }
    }
    // An annotated value of every kind of check.
    void typed(std::string &d) {
        static const char *const vals[] = {"<uint:8>17", "<uint:8>255", "<sint:_16>\"-ff\"",
                                           "<uint:128>18446744073709551616", "<float_fix:16,q8>1.5",
                                           "<float:64,m>2.5 m", "<float:64,km>2.5e3 km", "<uint:_2>\"1011\"",
                                           "<datetime:tai>2016-12-31T23:59:60Z", "<datetime:32>2038-01-19T03:14:07Z",
                                           "<datetime:y2000>[2000-01-01T00:00:01,5]"};
        // Entries 8 to 10 are datetime checks, chosen only in versioned documents.
        d += vals[pick(versioned_ ? 11 : 8)];
    }
    void statement(std::string &d, int depth) {
        blanks(d);
        key(d);
        blanks(d);
        d += '=';
        blanks(d);
        value(d, depth);
        blanks(d);
        d += ';';
        blanks(d);
    }
};

// Works on its own copy of d and returns one edited version; an empty input comes back unchanged,
// since pos needs at least one position.
inline std::string mutate(std::string d, std::mt19937 &rng) {
    if (d.empty()) return d;
    std::uniform_int_distribution<size_t> pos(0, d.size() - 1);
    switch (rng() % 4) {
        case 0: d[pos(rng)] = static_cast<char>(rng()); break;
        // Truncating at pos keeps 0 to size - 1 bytes, so this edit always drops at least the last
        // byte.
        case 1: d.resize(pos(rng)); break;
        // The literal is indexed directly because it holds a zero byte, and indices 0 to 11 are
        // exactly its twelve bytes, including the zero and 0x01 bytes that octets() writes.
        case 2: d.insert(pos(rng), 1, "\"{}[];,#\x80\xC3\0\x01"[rng() % 12]); break;
        // erase clamps the count at the string's end, so an erase near the end removes fewer than
        // the 1 to 3 bytes asked for.
        default: d.erase(pos(rng), 1 + rng() % 3); break;
    }
    return d;
}

}  // namespace klpx_test

#endif
