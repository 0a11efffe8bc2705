// The writer's round-trip property: random event sequences, well formed and
// near misses, are written under every flag word; whenever the writer
// accepts them and finishes, a reader reads the same events back, and
// writing the re-read events again is a fixed point.
#ifndef KLPX_WRITER_PROPERTY_H
#define KLPX_WRITER_PROPERTY_H

#include "ser_events.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace klpx_wtest {

// Where the generator's choices come from: a seeded generator, or the
// bytes of a fuzzer input.
class Choices {
  public:
    virtual ~Choices() = default;
    // A number in 0..n-1 (0 when n is 0 or 1).
    virtual uint32_t next(uint32_t n) = 0;
    bool chance(uint32_t one_in) { return next(one_in) == 0; }
};

class RngChoices : public Choices {
  public:
    explicit RngChoices(uint64_t seed) : rng_(seed) {}
    uint32_t next(uint32_t n) override { return n <= 1 ? 0 : static_cast<uint32_t>(rng_() % n); }

  private:
    std::mt19937_64 rng_;
};

class ByteChoices : public Choices {
  public:
    ByteChoices(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    uint32_t next(uint32_t n) override {
        if (n <= 1) return 0;
        uint32_t v = 0;
        for (int i = 0; i < (n > 256 ? 2 : 1); ++i) v = (v << 8) | byte();
        return v % n;
    }

  private:
    // Past the input's end the choices go on from a fixed pseudo-random
    // sequence, not from zeros: zeros make every chance() come true, so a
    // long case would take its rarest and dearest branch (a 64 KiB key, say)
    // at every remaining step, and one input could run for many seconds.
    uint8_t byte() {
        if (i_ < n_) return p_[i_++];
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint8_t>(state_ >> 56);
    }

    const uint8_t *p_;
    size_t n_, i_ = 0;
    uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

struct WriterCase {
    std::vector<Ev> events;
    klp_unit_flags_t flags = 0;
    int major = -1, minor = 0;  // version directive when major >= 0
    bool pretty = false;
};

WriterCase generate_writer_case(Choices &c);

struct PropertyStats {
    uint64_t cases = 0, accepted = 0, events_compared = 0;
};

// Empty when the property holds for the case (or the writer refused it);
// otherwise a description of the fault.
std::string writer_property_fault(const WriterCase &wc, PropertyStats *stats = nullptr);

std::string describe_case(const WriterCase &wc);

}  // namespace klpx_wtest

#endif
