// Array rows under the element run against the reader with all fast paths
// off, at the boundaries where a row's run meets what surrounds it: units
// and annotations per row, rows of rows, rows in structs in rows, empty
// rows and rows of the wrong length, line ends and blanks around "/",
// and the nesting, item, text and key limits.
#include "fast_path_expect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::listeners;

// `doc` under each way of listening, each unit policy (which sends numbers
// the general way), a refusal at each of the first `calls` callback calls
// and pauses every 1 to 7 calls.
void expect_same_everywhere(const std::string &doc, uint32_t calls) {
    const std::vector<klpx_read_flags_t> ways = listeners();
    for (const klpx_read_flags_t &flags : ways) {
        expect_same(doc, flags);
        for (unsigned p = 0; p < 4; ++p) {
            klpx_test::ReadSetup setup;
            setup.policy = &klpx_test::test_unit_policy(p);
            expect_same(doc, flags, p + 1, setup);
        }
    }
    for (const klpx_read_flags_t &flags : {ways[0], ways[1], ways[2]}) {
        for (uint32_t at = 1; at <= calls; ++at) {
            klpx_test::ReadSetup setup;
            setup.refuse_at = at;
            expect_same(doc, flags, at, setup);
        }
        for (uint32_t every = 1; every <= 7; ++every) {
            klpx_test::ReadSetup setup;
            setup.pause_every = every;
            expect_same(doc, flags, every, setup);
        }
    }
}

const std::vector<std::string> &probe_docs() {
    static const std::vector<std::string> docs = {
        // units and annotations per row
        ".k=<sint:16,m>[1,2]/[3,4]/[-5,6];.a=[1 m,2]/[3,4 s]/[5,6];.s={.x=<uint:8,s>[1]/[2];};",
        ".a=[1,2 m]/[3,4]/[5 k~g,6];.k=<float:64,m>[1,2]/[3,4];.b=<uint:8>[1,2]/[300,4];",
        ".a=[<uint:8>[1,2],<sint:8>[-1,2]];.k=[<uint:8>[1,2]/[3,4],[5,6]];.b=[[1,2]/[3,4],<bool>[true]/[false]];",
        ".a=[<uint:8>1,2,3]/[4,<bool>true,6]/[7,8,9];.b=[1,<sint:8>-1,2]/[3,4,5];.c=[true,<bool>false]/[true,true];",
        // rows of rows, differing lengths
        ".a=[[1,2]/[3,4],[5,6]/[7,8]];.b=[[1,2]/[3,4]]/[[5,6]/[7,8]];.c=[[1,2]/[3,4]]/[[5,6]/[7,8,9]];",
        ".a=[[1,2]/[3]];.b=[[1]/[2]]/[[3]/[4]/[5]];.c=[1,2]/[3,4,5]/[6,7];.d=[1,2,3]/[4,5]/[6,7,8];",
        ".a=[[1,2]/[3,4]]/[[5,6]];.b=[[[1]/[2]]/[[3]/[4]]]/[[[5]/[6]]/[[7]/[8]]];",
        // empty rows
        ".a=[]/[];.b=[1]/[];.c=[]/[1];.d=[1,2]/[]/[3,4];.e=[[]/[]]/[[]/[]];.f=[[1]/[]];.g=[]/[]/[1];",
        // structs in rows in structs
        ".a=[{.b=[1,2]/[3,4];},{.b=[5]/[6];}]/[{.b=[1];},{.c=[true]/[false];}];.z=1;",
        ".s={.a=[1,2]/[3,4];.t={.b=[[1]/[2]]/[[3]/[4]];};};.a=[{.x=[-1]/[-2];}]/[{.x=[1]/[2];}];",
        // bool and numbers, signs, widths across rows
        ".a=[true]/[1];.b=[1]/[true];.c=[true,false]/[false,1];.d=[1,2]/[-1,-2]/[3,4];.e=[-1]/[1]/[-1];",
        ".a=[1]/[99999999999];.b=[1]/[18446744073709551615]/[-1];.c=[-9223372036854775808]/[1];.d=[1]/[1.5];",
        ".a=[-1234567,1234567]/[12345678,-12345678];.b=[0,00]/[-0,01];.c=[9999999]/[10000000];",
        ".a=<uint:8>[255]/[256];.b=<sint:8>[-128]/[-129];.c=<uint:8>[1,2]/[-1,2];.d=<bool>[true]/[1];",
        // line ends, blanks and comments around '/', '[' and ','
        ".a=[1,2]/\n[3,4];.b=[1,2]\r\n/[3,4];.c=[1,\r\n2]/[3,\t4];.d=[1,2]/ [3,4];.e=[1,2] /[3,4];",
        ".a=[1,2]/[3,4]#c\n;.b=[1,2]#c\n/[3,4];.c=[ 1 ,2 ]/[ 3,4 ];.d=[1,2]/[3,4]\r;.e=[1,2]/[\t3,4];",
        ".a=[true,false]/\n[true,false];.b=[true\t,false]/[true ,false];.c=[1,2]/[3,4]/",
        // errors inside turned rows and recovery after them
        ".a=[1,2]/[3,x]/[5,6];.b=1;.c=[1,2]/[3,4]/[5,6,7];.d=2;.e=[1,2]/[3];.f=3;",
        ".a=[1,2]/[3,4]/[5,6]/;.b=[1,2]/[3,4]//[5,6];.c=[1,2]/[3,4]/[[5]];.d=[1]/1;.e=4;",
        ".a=[1,2]/[3,4]]/[5,6];.b=[1,2]/[3,4]];.c=[[1,2]/[3,4]]]/[1];.d=[1,2],[3,4];",
        // the document ends in a turned row
        ".a=[1,2]/[3,4]/[5,6",
        ".a=[1,2]/[3,4]/[",
        ".a=[1,2]/[3,4]/[5,",
    };
    return docs;
}

// Each probe document under every listener, policy, refusal and pause.
TEST(FastPathReview, ArrayRowsAtTheRunsBoundaries) {
    for (const std::string &doc : probe_docs()) expect_same_everywhere(doc, 48);
}

// The limits at every value around the probe documents' sizes.
TEST(FastPathReview, ArrayRowsUnderTheLimits) {
    const klpx_read_flags_t verified = listeners()[1];
    for (const std::string &doc : probe_docs()) {
        for (uint8_t nest = 1; nest <= 4; ++nest) {
            klpx_read_flags_t f = verified;
            f.max_array_nesting = nest;
            expect_same(doc, f, nest);
        }
        for (uint64_t items = 1; items <= 24; ++items) {
            klpx_read_flags_t f = verified;
            f.max_array_items = items;
            expect_same(doc, f, static_cast<uint32_t>(items));
        }
        for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
            klpx_read_flags_t f = verified;
            f.max_text_bytes = n;
            expect_same(doc, f, static_cast<uint32_t>(n));
        }
        for (uint16_t k = 1; k <= 2; ++k) {
            klpx_read_flags_t f = verified;
            f.max_identifier_length = k;
            f.max_struct_nesting = static_cast<uint8_t>(k);
            expect_same(doc, f, k);
        }
    }
}

}  // namespace
