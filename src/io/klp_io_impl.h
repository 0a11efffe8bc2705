// Internal views of the public 64-byte source and sink records.
//
// The public records are opaque unions; the library reads and writes them
// only through the views below, copied in and out with memcpy so that no
// aliasing assumption is made about the caller's storage.
#ifndef KLP_IO_IMPL_H
#define KLP_IO_IMPL_H

#include "kelpix.h"

#include <poll.h>
#include <sys/types.h>

#include <cstring>
#include <type_traits>

extern "C" {

typedef struct klp_source_impl_s {
    klpx_pull_fn pull;
    int32_t fd;
    const unsigned char *mem_ptr;
    uint64_t mem_left;
    void *userdata;
} klp_source_impl_t;

typedef struct klp_sink_impl_s {
    klpx_push_fn push;
    klpx_flush_fn flush;
    int32_t fd;
    bool is_mem;
    bool is_callback;
    unsigned char *mem_ptr;
    uint64_t mem_left;
    uint64_t mem_written;
    void *userdata;
} klp_sink_impl_t;

// The memory pull. A reader recognises a memory source by this function and
// scans the memory in place instead of calling it. A null mem_ptr with bytes
// left is a failure (never a read at address 0).
bool klp_pull_mem(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got);

// Pushes on behalf of the library (debug copy, frame writer): calls the
// sink's push and, for callback sinks, counts the bytes in this record.
bool klp_sink_push(klpx_sink_t *s, const void *buf, uint32_t len);

// The system calls the descriptor source and sink make. Tests replace them
// to provoke EINTR, EAGAIN and writes that transfer nothing.
typedef struct klpi_sys_ops_s {
    ssize_t (*read)(int fd, void *buf, size_t n);
    ssize_t (*write)(int fd, const void *buf, size_t n);
    int (*poll)(struct pollfd *fds, nfds_t n, int timeout);
} klpi_sys_ops_t;

extern klpi_sys_ops_t klpi_sys;

// Restores the real system calls.
void klpi_sys_reset(void);
}

static_assert(sizeof(klp_source_impl_t) <= sizeof(klpx_source_t));
static_assert(sizeof(klp_sink_impl_t) <= sizeof(klpx_sink_t));
static_assert(std::is_trivially_copyable_v<klp_source_impl_t>);
static_assert(std::is_trivially_copyable_v<klp_sink_impl_t>);

namespace klpi {

inline klp_source_impl_t source_view(const klpx_source_t *s) noexcept {
    klp_source_impl_t v;
    std::memcpy(&v, s, sizeof v);
    return v;
}
inline void source_store(klpx_source_t *s, const klp_source_impl_t &v) noexcept {
    std::memcpy(s, &v, sizeof v);
}
inline klp_sink_impl_t sink_view(const klpx_sink_t *s) noexcept {
    klp_sink_impl_t v;
    std::memcpy(&v, s, sizeof v);
    return v;
}
inline void sink_store(klpx_sink_t *s, const klp_sink_impl_t &v) noexcept {
    std::memcpy(s, &v, sizeof v);
}

}  // namespace klpi

#endif
