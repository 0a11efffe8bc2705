// The reader benchmark's documents, one kind each, about 4 MiB every one;
// the writer benchmark re-serialises the same documents.
#ifndef KLPX_BENCH_PAYLOADS_H
#define KLPX_BENCH_PAYLOADS_H

#include <cstdio>
#include <string>

namespace klpx_bench {

// Each builder below appends whole statements until its text reaches at least 4 << 20 = 4,194,304
// bytes, so a document ends slightly past this size by at most one statement or one loop body.
inline constexpr size_t kTarget = 4 << 20;

inline std::string scalars() {
    std::string d = "#!kelpix 1.2\n";
    // The size is checked only before each pass, so the document always ends with a complete pair
    // of statements.
    for (int i = 0; d.size() < kTarget; ++i) {
        d += ".value_" + std::to_string(i) + " = " + std::to_string(i * 7919) + ";\n";
        // For i = 3 this gives ".f3=-3.25e-3 m/s;", a negative exponent float followed by a unit
        // after a space.
        d += ".f" + std::to_string(i) + "=-" + std::to_string(i) + ".25e-3 m/s;\n";
    }
    return d;
}

inline std::string strings() {
    std::string d;
    // Each string is a fixed sentence followed by non-ASCII bytes and the index, so every key and
    // every value differs by its number.
    for (int i = 0; d.size() < kTarget; ++i)
        d += ".s" + std::to_string(i) + "=\"The quick brown fox jumps over the lazy dog \xC3\xA9\xF0\x9F\x98\x80 " +
             std::to_string(i) + "\";\n";
    return d;
}

inline std::string arrays() {
    std::string d;
    for (int i = 0; d.size() < kTarget; ++i) {
        d += ".a" + std::to_string(i) + "=[";
        // For i = 2 the rows are "0, 2, 4, … 30" and "2, 3, 4, … 17", joined by "]/[" into one
        // two-row value.
        for (int k = 0; k < 16; ++k) d += (k ? ", " : "") + std::to_string(k * i);
        d += "]/[";
        for (int k = 0; k < 16; ++k) d += (k ? ", " : "") + std::to_string(k + i);
        d += "];\n";
    }
    return d;
}

inline std::string structs() {
    std::string d;
    for (int i = 0; d.size() < kTarget; ++i)
        d += ".rec" + std::to_string(i) + "={ .id=" + std::to_string(i) +
             "; .name=\"item\"; .pos={.x=1.5; .y=-2.5;}; .tag=alpha; # note\n};\n";
    return d;
}

inline std::string annotated() {
    std::string d = "#!kelpix 1.2\n";
    for (int i = 0; d.size() < kTarget; ++i) {
        d += ".t" + std::to_string(i) + "=<uint:32>" + std::to_string(i) + ";";
        d += ".v" + std::to_string(i) + "=<float:64,k~m/s^2>[" + std::to_string(i) + ".5, -1.25e3];";
        // Each pass writes three statements on one line, separated by semicolons only, so the
        // reader sees no newline between the first two.
        d += ".p" + std::to_string(i) + "=" + std::to_string(i) + ".99 $EUR;\n";
    }
    return d;
}

inline std::string octets() {
    std::string d;
    for (int i = 0; d.size() < kTarget; ++i) {
        d += ".o" + std::to_string(i) + "=";
        // The NUL is appended as a single char; a string literal holding NULs would be cut at the
        // first one by operator+=.
        d += '\0';
        for (int c = 0; c < 4; ++c) {
            d += '\x01';
            d += '\x00';
            d += '\x10';  // 4096 bytes
            // Each chunk is three header bytes plus 4096 fill bytes whose value shifts with c and
            // i, so a statement holds about 16.4 KB and roughly 256 statements reach the target.
            d += std::string(4096, static_cast<char>(c + i));
        }
        d += '\0';
        d += ";\n";
    }
    return d;
}

// The typed, units and mixed payloads of the program's benchmark, to the
// same size as the others.
inline std::string typed() {
    static const char *const u8[] = {"0", "1", "42", "127", "200", "255"};
    static const char *const u16[] = {"0", "1", "100", "1000", "32767", "65535"};
    static const char *const u32[] = {"0", "1", "999", "65536", "2147483648", "4294967295"};
    static const char *const s16[] = {"-32768", "-100", "-1", "0", "100", "32767"};
    static const double fl[] = {3.14, -1.5, 2.71828, 10000000000.0, 0.5, -0.5};
    static const char *const str[] = {"text", "data", "value", "name", "label", "x"};
    std::string d;
    char buf[128];
    for (unsigned i = 0; d.size() < kTarget; ++i) {
        // k picks one of seven shapes and j advances once every seven statements; for example, i =
        // 16 gives k = 2, j = 2 and ".k16=<uint:32>999;".
        const unsigned k = i % 7, j = (i / 7) % 6;
        switch (k) {
            case 0: std::snprintf(buf, sizeof buf, ".k%u=<uint:8>%s;\n", i, u8[j]); break;
            case 1: std::snprintf(buf, sizeof buf, ".k%u=<uint:16>%s;\n", i, u16[j]); break;
            case 2: std::snprintf(buf, sizeof buf, ".k%u=<uint:32>%s;\n", i, u32[j]); break;
            case 3: std::snprintf(buf, sizeof buf, ".k%u=<sint:16>%s;\n", i, s16[j]); break;
            // %.17g prints enough digits to round-trip a double, so 3.14 appears as
            // 3.1400000000000001 even under a 32-bit annotation.
            case 4: std::snprintf(buf, sizeof buf, ".k%u=<float:32>%.17g;\n", i, fl[j]); break;
            case 5: std::snprintf(buf, sizeof buf, ".k%u=<float:64>%.17g;\n", i, fl[j]); break;
            default: std::snprintf(buf, sizeof buf, ".k%u=<utf8>\"%s\";\n", i, str[j]); break;
        }
        d += buf;
    }
    return d;
}

inline std::string units() {
    static const char *const templates[] = {
        ".k%u=<float:64,m/s>%s;\n",   ".k%u=<float:64,k~g\xC2\xB7m/s\xC2\xB2>%s;\n", ".k%u=<float:64,k~J>%s;\n",
        ".k%u=<uint:64,Gi~B>%s;\n",   ".k%u=<float:64,K>%s;\n",           ".k%u=<uint:64,Mi~b>%s;\n",
        ".k%u=<float:64,m/s\xC2\xB2>%s;\n", ".k%u=<float:64,k~Pa>%s;\n",   ".k%u=<float:64,k~g/m\xC2\xB3>%s;\n",
        ".k%u=<float:64,m*s>%s;\n",   ".k%u=<uint:32,no_unit>%s;\n",      ".k%u=<float:64,V/m>%s;\n"};
    // values[i % 12] pairs with templates[i % 12]; for example, i = 13 uses the second template
    // with "9.8100000000000005".
    static const char *const values[] = {"9.8100000000000005", "9.8100000000000005", "5400", "0", "300", "0",
                                         "9.8100000000000005", "101.325", "7800", "9.8100000000000005", "42",
                                         "150"};
    std::string d;
    // The buffer is wider than in typed() because some templates carry multi-byte unit text.
    char buf[256];
    for (unsigned i = 0; d.size() < kTarget; ++i) {
        std::snprintf(buf, sizeof buf, templates[i % 12], i, values[i % 12]);
        d += buf;
    }
    return d;
}

inline std::string mixed() {
    static const char sample[] =
        ".system={\n.host=\"sample-01\";\n.port=<uint:16>8080;\n.limits={\n.timeout=<float:64,s>30;\n"
        ".max_payload=<uint:64,Mi~B>16;\n};\n};\n.sensors=[\n"
        "{.name=\"temp\";.value=<float:64,\xC2\xB0" "C>23.5;.precision=<float:32>0.1;},\n"
        "{.name=\"pressure\";.value=<float:64,k~Pa>101.3;}\n];\n"
        ".matrix=[1,2,3,4]/[5,6,7,8]/[9,10,11,12];\n.count=<uint:32>42;\n.name=<utf8>\"test object\";\n"
        ".ratio=0.95;\n.flags=[true,false,true,false];\n";
    std::string d;
    while (d.size() < kTarget) d += sample;
    return d;
}

// Document kinds: 0 scalars, 1 strings, 2 arrays, 3 structs, 4 octets,
// 5 annotated values, 6 typed, 7 units, 8 mixed.
inline const std::string &doc_of(int kind) {
    // This static array is built on the first call only, and it builds all nine documents, about
    // 36 MiB, whichever kind is asked for.
    static const std::string docs[] = {scalars(), strings(), arrays(), structs(), octets(),
                                       annotated(), typed(),   units(),  mixed()};
    // kind must lie in 0 to 8.
    return docs[kind];
}

}  // namespace klpx_bench

#endif
