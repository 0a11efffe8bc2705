/* kelpix streams: many documents in one byte stream as length-prefixed frames.
 *
 * A frame is a 12-byte header followed by one document's text:
 *
 *   bytes 0-3    the magic, the four ASCII bytes "KLF1"
 *   bytes 4-11   the payload length, unsigned 64-bit little-endian
 *   bytes 12...  the payload, exactly that many bytes (0 is an empty document)
 *
 * Frames follow each other without gaps, padding, trailer or checksum.
 *
 * Three readers take such a stream apart and agree on it:
 * - a push-mode frame reader is fed bytes as they arrive and reads each
 *   payload as a document with a reader of its own, calling on_document
 *   after each one;
 * - a pull-mode frame reader is fed bytes and hands the payloads out one by
 *   one, unparsed;
 * - klpx_doc_stream_read_ex reads the frames from a byte source.
 *
 * Objects here must not be used by two threads at once, and a frame reader
 * must not be fed, finished or destroyed from inside its own callbacks (a
 * feed or finish from there is refused with "invalid_argument"). */
#ifndef KELPIX_STREAM_H
#define KELPIX_STREAM_H

#include "kelpix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a frame header and its magic. */
#define KLPX_FRAME_HEADER_SIZE 12u
#define KLPX_FRAME_MAGIC "KLF1"
/* The largest payload accepted when max_document_size is 0: 256 MiB. */
#define KLPX_FRAME_DEFAULT_MAX_DOCUMENT_SIZE 268435456u

/* Called after each document of a stream, index counting from 0, with
 * whether it was read without error and its error code. Returning false
 * stops the stream with "scanner_callback_failed". */
typedef bool (*klpx_on_document_fn)(void *userdata, uint64_t index, bool ok, error_code_t error);

/* Options of a document stream or a push-mode frame reader; caller-owned.
 * A null pointer means all defaults. */
typedef struct klpx_doc_stream_opts_s {
    const klpx_read_flags_t *flags;  /* read options for every document (null: defaults) */
    void *userdata;                  /* first argument of on_document */
    klpx_on_document_fn on_document; /* after each document (may be null) */
    bool continue_past_failed;       /* read on after a document that failed */
    uint64_t max_document_size;      /* largest payload length; 0: 256 MiB */
} klpx_doc_stream_opts_t;

typedef struct klpx_frame_reader_s klpx_frame_reader_t;

/* Writes one frame (header, then the doc_len bytes at doc) to the sink.
 * False for a null sink, a sink without push function, a null doc with a
 * nonzero doc_len, or a failed push. A memory sink without room for the
 * whole frame refuses it and is left unchanged; a descriptor or callback
 * sink whose push fails midway may keep the part of the frame pushed
 * before. The payload is not checked to be a valid document. */
KLPX_API bool klpx_frame_write(klpx_sink_t *sink, const void *doc, uint64_t doc_len);

/* A push-mode frame reader with a reader of its own; the options (and the
 * read options they point to) are copied. Null when out of memory. */
KLPX_API klpx_frame_reader_t *klpx_frame_reader_create(const klpx_doc_stream_opts_t *opts);
/* A pull-mode frame reader accepting payloads of at most max_document_size
 * bytes (0: 256 MiB). Null when out of memory. */
KLPX_API klpx_frame_reader_t *klpx_frame_reader_create_pull(uint64_t max_document_size);
/* Frees the frame reader and everything it owns. A null reader is accepted. */
KLPX_API void klpx_frame_reader_destroy(klpx_frame_reader_t *fr);

/* Push mode: consumes len bytes (buf may be null when len is 0). Payload
 * bytes reach the document reader as they arrive, so a document's events
 * are delivered while its frame is still being fed; on_document follows its
 * stream_end. False on a bad header ("unexpected_input_byte" for the magic,
 * "value_out_of_range" for a length above the maximum), when a document
 * failed (its own code, "incomplete_klpx_stream" when it has none) and
 * continue_past_failed is not set, when on_document returned false, after
 * an earlier failure, and after finish.
 *
 * Pull mode: takes (buf, len) as the input that klpx_frame_reader_next cuts
 * into payloads; buf must stay valid until it has been consumed. False,
 * with the earlier input kept, while that input is not yet consumed. */
KLPX_API bool klpx_frame_reader_feed(klpx_frame_reader_t *fr, const void *buf, uint64_t len);

/* Pull mode: the next payload. 1 with *doc and *len set: the payload lies in
 * the caller's input when it arrived whole in one feed, else in the frame
 * reader's own buffer; valid until the next call. 0: more input needed
 * (feed again). -1: a bad header (see klpx_frame_reader_error), a null
 * argument, a push-mode reader, or a call after a failure or finish. */
KLPX_API int klpx_frame_reader_next(klpx_frame_reader_t *fr, const void **doc, uint64_t *len);

/* Ends the input. True when it ended at a frame boundary; false with
 * "incomplete_klpx_stream" when it ended inside a header or payload, and
 * false after a failure. A pull-mode reader with input still unconsumed
 * answers false and stays open. After finish only klpx_frame_reader_error,
 * klpx_frame_reader_count and destroy are accepted. */
KLPX_API bool klpx_frame_reader_finish(klpx_frame_reader_t *fr);

/* The frame reader's error code ("invalid_argument" for a null reader). */
KLPX_API error_code_t klpx_frame_reader_error(const klpx_frame_reader_t *fr);
/* Frames completed so far, failed documents included (0 for null). */
KLPX_API uint64_t klpx_frame_reader_count(const klpx_frame_reader_t *fr);

/* Reads framed documents from the source until it ends, each with the read
 * options of opts. True only when the stream ended cleanly at a frame
 * boundary (failed documents passed over under continue_past_failed
 * included). *out_count receives the number of documents read (failed ones
 * included) and *out_error the code: "reading_from_source_fd" when the
 * source fails or reports more bytes than asked, "incomplete_klpx_stream"
 * when it ends inside a frame, the header codes of klpx_frame_reader_feed,
 * a failed document's code, "scanner_callback_failed", or
 * "invalid_argument" for a null source or when out of memory. Either
 * out-pointer may be null. */
KLPX_API bool klpx_doc_stream_read_ex(const klpx_source_t *src, const klpx_doc_stream_opts_t *opts,
                                      uint64_t *out_count, error_code_t *out_error);
/* klpx_doc_stream_read_ex without the error code. */
KLPX_API bool klpx_doc_stream_read(const klpx_source_t *src, const klpx_doc_stream_opts_t *opts,
                                   uint64_t *out_count);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELPIX_STREAM_H */
