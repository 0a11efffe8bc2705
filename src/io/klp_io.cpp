// Byte sources and sinks over descriptors, memory and callbacks.
#include "klp_io_impl.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// These three wrappers are the default entries of klpi_sys. The descriptor pull and push reach the
// system only through that table, so replacing it redirects every read, write and poll made below.
ssize_t sys_read(int fd, void *buf, size_t n) { return ::read(fd, buf, n); }
ssize_t sys_write(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }
int sys_poll(struct pollfd *fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout); }

// Waits without time-out until fd is ready for `events`. A poll interrupted
// by a signal is repeated; any other outcome but readiness is a failure.
bool wait_ready(int fd, short events) {
    for (;;) {
        struct pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        // A time-out of -1 blocks until an event arrives. Real poll therefore never returns 0
        // here, but a substituted poll that does ends the wait as a failure instead of spinning.
        int r = klpi_sys.poll(&p, 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        // POLLHUP is not in this set, so a hung-up descriptor counts as ready. The retried read or
        // write then reports the outcome itself.
        if (p.revents & (POLLERR | POLLNVAL)) return false;
        return true;
    }
}

// A single successful read ends the call, so *got can be less than want, and 0 means end of input.
// On a non-blocking descriptor with no data, the pull waits in poll and reads again, so callers
// see blocking behaviour either way.
bool pull_fd(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got) {
    const klp_source_impl_t v = klpi::source_view(s);
    for (;;) {
        ssize_t n = klpi_sys.read(v.fd, buf, want);
        if (n >= 0) {
            *got = static_cast<uint32_t>(n);
            return true;
        }
        if (errno == EINTR) continue;
        // If the wait fails, control falls through to the failure path with errno left by poll.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_ready(v.fd, POLLIN)) continue;
        }
        *got = 0;
        return false;
    }
}

// Short writes are resumed until all len bytes are out. Every transferred byte is added to the
// record's mem_written, which klpx_sink_bytes_written reports.
bool push_fd(klpx_sink_t *s, const void *buf, uint32_t len) {
    if (len == 0) return true;
    klp_sink_impl_t v = klpi::sink_view(s);
    const auto *p = static_cast<const unsigned char *>(buf);
    uint32_t left = len;
    bool ok = true;
    while (left > 0) {
        ssize_t n = klpi_sys.write(v.fd, p, left);
        if (n > 0) {
            // Never trust a count beyond what was asked.
            const uint32_t done = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(n), left));
            v.mem_written += done;
            p += done;
            left -= done;
            continue;
        }
        // A zero-byte write for a nonzero length makes no progress. Setting ENOSPC gives the
        // caller an errno, and breaking out keeps the loop from spinning.
        if (n == 0) {
            errno = ENOSPC;
            ok = false;
            break;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(v.fd, POLLOUT)) continue;
        ok = false;
        break;
    }
    // Bytes written before a failure stay counted.
    klpi::sink_store(s, v);
    return ok;
}

// A push is all or nothing. If the push exceeds the remaining space, it fails before any byte
// moves and the record is untouched. Example: cap 10, then 6 pushed, then a push of 5 fails with
// mem_left still 4.
bool push_mem(klpx_sink_t *s, const void *buf, uint32_t len) {
    klp_sink_impl_t v = klpi::sink_view(s);
    if (v.mem_left < len) return false;
    if (len == 0) return true;
    // This runs after the capacity and zero-length tests, so an empty push succeeds even with null
    // pointers.
    if (v.mem_ptr == nullptr || buf == nullptr) return false;
    std::memcpy(v.mem_ptr, buf, len);
    v.mem_ptr += len;
    v.mem_left -= len;
    v.mem_written += len;
    klpi::sink_store(s, v);
    return true;
}

bool flush_nothing(klpx_sink_t *) { return true; }

}  // namespace

extern "C" {

// This is one process-wide table, so a replacement affects every descriptor source and sink at
// once.
klpi_sys_ops_t klpi_sys = {sys_read, sys_write, sys_poll};

void klpi_sys_reset(void) { klpi_sys = klpi_sys_ops_t{sys_read, sys_write, sys_poll}; }

// The pull copies min(mem_left, want) bytes and advances the view. Example: with 5 left and want
// 8, got is 5 and the next call returns true with got 0, which marks end of input.
bool klp_pull_mem(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got) {
    klp_source_impl_t v = klpi::source_view(s);
    const uint64_t n = std::min<uint64_t>(v.mem_left, want);
    if (n > 0 && (v.mem_ptr == nullptr || buf == nullptr)) {
        *got = 0;
        return false;
    }
    if (n > 0) std::memcpy(buf, v.mem_ptr, n);
    v.mem_ptr += n;
    v.mem_left -= n;
    klpi::source_store(s, v);
    *got = static_cast<uint32_t>(n);
    return true;
}

// Descriptor and memory pushes count their own bytes, so only callback sinks are counted here, and
// only after the push succeeds; each byte is counted once.
bool klp_sink_push(klpx_sink_t *s, const void *buf, uint32_t len) {
    klp_sink_impl_t v = klpi::sink_view(s);
    if (v.push == nullptr) return false;
    if (!v.push(s, buf, len)) return false;
    if (v.is_callback) {
        // The push may have changed the record; count on its current state.
        v = klpi::sink_view(s);
        v.mem_written += len;
        klpi::sink_store(s, v);
    }
    return true;
}

// Each constructor zeroes the whole public record before storing its view, so fields it does not
// set (counters, userdata, flags) start at zero. A null record is ignored.
void klpx_source_from_fd(klpx_source_t *s, int fd) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    klp_source_impl_t v{};
    v.pull = pull_fd;
    v.fd = fd;
    klpi::source_store(s, v);
}

void klpx_source_from_mem(klpx_source_t *s, const void *buf, uint64_t len) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    klp_source_impl_t v{};
    v.pull = klp_pull_mem;
    v.mem_ptr = static_cast<const unsigned char *>(buf);
    v.mem_left = len;
    klpi::source_store(s, v);
}

void klpx_source_from_callback(klpx_source_t *s, klpx_pull_fn pull, void *userdata) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    klp_source_impl_t v{};
    v.pull = pull;
    v.userdata = userdata;
    klpi::source_store(s, v);
}

void klpx_sink_to_fd(klpx_sink_t *s, int fd) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    klp_sink_impl_t v{};
    v.push = push_fd;
    v.flush = flush_nothing;
    v.fd = fd;
    klpi::sink_store(s, v);
}

void klpx_sink_to_mem(klpx_sink_t *s, void *buf, uint64_t cap) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    klp_sink_impl_t v{};
    v.push = push_mem;
    v.flush = flush_nothing;
    v.is_mem = true;
    v.mem_ptr = static_cast<unsigned char *>(buf);
    v.mem_left = cap;
    klpi::sink_store(s, v);
}

// A null push is stored as given, and klp_sink_push then fails on every call.
void klpx_sink_to_callback(klpx_sink_t *s, klpx_push_fn push, klpx_flush_fn flush, void *userdata) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    klp_sink_impl_t v{};
    v.push = push;
    v.flush = flush;
    v.is_callback = true;
    v.userdata = userdata;
    klpi::sink_store(s, v);
}

void *klpx_source_get_userdata(const klpx_source_t *s) {
    return s ? klpi::source_view(s).userdata : nullptr;
}

void *klpx_sink_get_userdata(const klpx_sink_t *s) {
    return s ? klpi::sink_view(s).userdata : nullptr;
}

// For callback sinks this count grows only through klp_sink_push.
uint64_t klpx_sink_bytes_written(const klpx_sink_t *s) {
    return s ? klpi::sink_view(s).mem_written : 0;
}

}  // extern "C"
