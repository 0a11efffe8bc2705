// The checking read of a descriptor (validate's tree pass, no tree kept)
// while memory runs short: at every allocation that fails, the outcome is
// the document's own verdict or a memory shortage reported as the tree's
// descriptor parse reports it, never another verdict, never "valid".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dom_fixture.h"
#include "kelpix_dom.h"
#include "klp_alloc.h"
#include "klp_dom_impl.h"
#include "test_support.h"

using namespace klpx_test;

namespace {

// A file holding text, removed at the end.
class TempFile {
public:
    explicit TempFile(const std::string &text) {
        char name[] = "/tmp/klpx_check_fd_XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        if (fd_ >= 0) {
            size_t at = 0;
            while (at < text.size()) {
                const ssize_t n = write(fd_, text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        }
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    int rewound() const {
        lseek(fd_, 0, SEEK_SET);
        return fd_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// The verdict of the whole tree read from the descriptor.
error_code_t tree_verdict(const TempFile &f) {
    error_code_t why = KLP_ERR_NONE;
    DocPtr d(klp_dom_parse_fd_policy_ex(f.rewound(), 0, nullptr, &why));
    EXPECT_NE(d, nullptr);
    return d != nullptr ? d->parse_error : why;
}

TEST(DomCheckFd, EveryAllocationFailure) {
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += ".r" + std::to_string(i) + "={.id=" + std::to_string(i) + ";.name=\"n" + std::to_string(i) +
                "\";.v=[1.5,2.5]/[3.5,4.5];.s=[{.k=1;},{.k=2;}];};";
    const struct {
        const char *label;
        std::string text;
    } cases[] = {
        {"valid", ".a={.b=[1,2]/[3,4];.s=\"text\";};.c=[{.k=1;},{.k=2;}];.d=<float:64,m>1.5;"},
        {"duplicate top-level key", ".a={.b=[1,2]/[3,4];.s=\"text\";};.c=[{.k=1;},{.k=2;}];.a=2;"},
        {"duplicate member key", ".a={.b=1;.c={.x=1;.y=2;.x=3;};};.z=1;"},
        {"mixed kinds", ".h={.n=1;};.a=[1,2];.b=[[1,2],[3,\"x\"]];"},
        {"struct shapes", ".h={.n=1;};.a=[{.x=1;.y=2;},{.y=2;.x=1;}];"},
        {"row sizes", ".h={.n=1;};.a=[[1,2],[3]];"},
        {"value the tree cannot hold", ".h={.n=1;};.a=[1,2];.b=<uint:8>300;"},
        {"row sizes, array first", ".a=[[1,2],[3]];"},
        {"valid, array first", ".a=[1,2];.b={.c=[{.k=1;}];};"},
        {"struct shapes, array of structs first", ".a=[{.x=1;},{.y=1;}];"},
        {"many records, read in several pieces", many},
        {"many records, then a duplicate key", many + ".r7=1;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TempFile f(c.text);
        const error_code_t want = tree_verdict(f);
        int shortages = 0;
        // With the fast paths off the pass builds a whole tree, one
        // allocation a node: over the large documents the failure points
        // thin out past the first ones, or the test would run for minutes.
        const bool thin = !klpi::fast_paths_on() && c.text.size() > 4096;
        for (long n = 0;; n += thin && n >= 64 ? n / 16 : 1) {
            error_code_t result = KLP_ERR_NONE, why = KLP_ERR_NONE;
            const int fd = f.rewound();
            bool checked, reached;
            {
                FailAllocAfter guard(n);
                checked = klpi::dom_check_fd(fd, 0, &result, &why);
                // The countdown stops at 0 once n allocations were made.
                reached = klpi_alloc_countdown == 0;
            }
            if (checked) {
                EXPECT_EQ(result, want) << "after " << n << " allocations";
            } else {
                ++shortages;
                EXPECT_TRUE(reached) << "after " << n << " allocations";
                EXPECT_EQ(why, KLP_ERR_INVALID_ARGUMENT) << "after " << n << " allocations";
            }
            if (!reached) break;
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(shortages, 0);
    }
}

// The same through the program's tree pass: memory shortage is its own
// cause, never a verdict of the document.
TEST(DomCheckFd, FailuresAreToldFromVerdicts) {
    TempFile f(".a=1;.b={.c=[1,2,3];};.a=2;");
    error_code_t result = KLP_ERR_NONE, why = KLP_ERR_NONE;
    {
        FailAllocAfter guard(0);
        EXPECT_FALSE(klpi::dom_check_fd(f.rewound(), 0, &result, &why));
    }
    EXPECT_EQ(why, KLP_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(klpi::dom_check_fd(f.rewound(), 0, &result, &why));
    EXPECT_EQ(result, KLP_ERR_DUPLICATE_STRUCT_KEY);
    EXPECT_EQ(why, KLP_ERR_NONE);
    // A limit below the file's size wins over any verdict.
    EXPECT_FALSE(klpi::dom_check_fd(f.rewound(), 10, &result, &why));
    EXPECT_EQ(why, KLP_ERR_FILE_TOO_LONG);
}

}  // namespace
