// Helpers of the frames and mux command tests: scratch files, a run of the
// program with its standard streams on files, and encoders of frame streams
// and multiplexed documents written here from the byte layouts alone, so the
// expected bytes never come from the library under test.
#ifndef KLPX_TEST_CLI_PACK_SUPPORT_H
#define KLPX_TEST_CLI_PACK_SUPPORT_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>

#include "temp_files.h"
#include "test_support.h"

namespace pack_support {

// A scratch directory, removed with its files at the end of the test.
class TempDir : public cli_temp::TempDir {
public:
    // The path of `name` inside the directory (removed at the end).
    std::string path(const std::string &name) { return cli_temp::TempDir::file(name); }
    // Writes `bytes` to a new file `name` and returns its path.
    std::string file(const std::string &name, const std::string &bytes) {
        std::string p = path(name);
        cli_temp::write_file(p, bytes);
        return p;
    }
};

// One case of a listing command ("frames list", "mux list"): its input and
// the status and output it must give.
struct ListCase {
    const char *label;
    std::string input;
    int status;
    std::string out;
    std::string err;
};

inline void PrintTo(const ListCase &c, std::ostream *os) { *os << c.label; }

// Runs `words` (the command, e.g. {"frames", "list"}) on the case's input
// given as standard input ("-") and as a named file alike.
inline void expect_listing(const std::vector<std::string> &words, const ListCase &c, const char *file_name) {
    std::vector<std::string> args = words;
    args.push_back("-");
    klpx_test::RunResult r = klpx_test::run_program(args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);

    TempDir tmp;
    args.back() = tmp.file(file_name, c.input);
    klpx_test::RunResult f = klpx_test::run_program(args);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.out, c.out);
    EXPECT_EQ(f.err, c.err);
}

// Runs the program with standard input read from `stdin_path` and standard
// output written to `stdout_path` (such as /dev/full); standard error is
// collected. The output file is truncated first.
inline klpx_test::RunResult run_with_files(const std::vector<std::string> &args, const std::string &stdin_path,
                                           const std::string &stdout_path, TempDir &tmp) {
    klpx_test::RunResult r;
    const std::string err_path = tmp.path("stderr.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> copy = args;
    std::string prog = KLPX_PROGRAM;
    std::vector<char *> argv{prog.data()};
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = klpx_test::read_file(err_path);
    if (stdout_path != "/dev/full" && stdout_path != "/dev/null") r.out = klpx_test::read_file(stdout_path);
    return r;
}

inline std::string le64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

inline std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// Unsigned LEB128: seven bits a byte, least significant group first.
inline std::string leb128(uint64_t v) {
    std::string s;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        s += static_cast<char>(b);
    } while (v != 0);
    return s;
}

// A frame header announcing `len` payload bytes.
inline std::string frame_header(uint64_t len) { return "KLF1" + le64(len); }
inline std::string frame(const std::string &payload) { return frame_header(payload.size()) + payload; }

// One octet chunk of a document's octet stream: tag 0x01, 16-bit length
// (65536 written as 0), the bytes.
inline std::string octet_chunk(const std::string &body) { return "\x01" + le16(body.size() & 0xFFFF) + body; }

// The chunks of one message as the multiplexer lays it out: the first chunk
// carries channel and length, later ones the channel alone; a chunk holds at
// most 65536 bytes.
inline std::string mux_message_chunks(uint64_t channel, const std::string &msg) {
    const std::string ch = leb128(channel);
    std::string head = ch + leb128(msg.size());
    std::string out;
    size_t at = 0;
    do {
        const size_t room = 65536 - head.size();
        const size_t take = std::min(room, msg.size() - at);
        out += octet_chunk(head + msg.substr(at, take));
        at += take;
        head = ch;
    } while (at < msg.size());
    return out;
}

struct Message {
    uint64_t channel;
    std::string bytes;
};

// The compact document that multiplexes `msgs` under the key "mux".
inline std::string mux_document(const std::vector<Message> &msgs) {
    std::string doc = ".mux=";
    doc += '\0';
    for (const Message &m : msgs) doc += mux_message_chunks(m.channel, m.bytes);
    doc += '\0';
    doc += ';';
    return doc;
}

// Every line of `text` matches `line`, and the text ends with a newline
// (or is empty).
inline bool all_lines_match(const std::string &text, const std::regex &line) {
    if (!text.empty() && text.back() != '\n') return false;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (!std::regex_match(l, line)) return false;
    return true;
}

}  // namespace pack_support

#endif
