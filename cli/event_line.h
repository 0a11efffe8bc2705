// One display line per reader event, as the events command prints them: the
// event and token names, the value text, the annotation in force and a
// conversion's result.
#ifndef KELPIX_CLI_EVENT_LINE_H
#define KELPIX_CLI_EVENT_LINE_H

#include <cstddef>
#include <cstdint>

#include "kelpix.h"

// Size of a display line's buffer, its terminating NUL included.
constexpr size_t evt_line_size = 512;

// Name of an event ("stream_start" ... "stream_end"; "?" for any other value).
const char *evt_ev_str(klpx_event_t ev);
// Name of a token kind ("identifier" ... "unknown"; "?" for any other value).
const char *evt_tok_str(uint32_t token_type);

// Writes the display line of `ev` with the data `d` into `out` (at most 511
// bytes and a NUL; never cut inside a UTF-8 character). Texts are shown
// escaped and capped: at most 60 value bytes, 40 bytes of a converted value.
void evt_format_token(const klpx_data_t *d, klpx_event_t ev, char out[evt_line_size]);

#endif
