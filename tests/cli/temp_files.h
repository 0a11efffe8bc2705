// Scratch files for the program tests: a directory removed with what it holds,
// and a whole-file writer.
#ifndef KLPX_TESTS_CLI_TEMP_FILES_H
#define KLPX_TESTS_CLI_TEMP_FILES_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace cli_temp {

// Creates a unique directory under /tmp with mkdtemp. On destruction it unlinks every path handed
// out by file() and then removes the directory; rmdir fails and leaves the directory if anything
// else was put in it.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kelpix_cli_XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~TempDir() {
        for (const std::string &f : files_) unlink(f.c_str());
        rmdir(path_.c_str());
    }
    // Copying is refused because two owners would unlink and remove the same paths twice.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // Only builds and records the path for removal; the file itself is not created here.
    std::string file(const std::string &name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Creates or truncates with mode 0600 and loops because write may store fewer bytes than asked. A
// zero or failed write ends the loop, and the result is true only if every byte landed, so empty
// content gives true.
inline bool write_file(const std::string &path, const std::string &content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < content.size()) {
        const ssize_t n = write(fd, content.data() + at, content.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(fd);
    return at == content.size();
}

}  // namespace cli_temp

#endif
