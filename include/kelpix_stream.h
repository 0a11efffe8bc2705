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

/* ------------------------------------------------------------------------
 * Channel multiplexing
 *
 * Numbered channels of messages (byte strings) travel inside one document as
 * the octet-stream value of one assignment. Every octet chunk of that stream
 * begins with the channel number as an unsigned LEB128 varint. A chunk that
 * starts a message then holds the message length as a varint and the first
 * message bytes; a message that does not fit goes on in later chunks that
 * carry the channel number only. Varints take at most 10 bytes, the 10th
 * being 0 or 1; longer forms than needed (0x81 0x00 for 1) are accepted.
 * The reader also accepts several messages of a channel in one chunk and a
 * length varint split across chunks.
 * ---------------------------------------------------------------------- */

/* The longest message accepted when max_message is 0: 64 MiB. */
#define KLPX_DEMUX_DEFAULT_MAX_MESSAGE 67108864u
/* Channels a demultiplexer tells apart in one document. */
#define KLPX_DEMUX_MAX_CHANNELS 4096u

/* Called with every complete message. Returning false stops the read with
 * "scanner_callback_failed". The bytes are valid only during the call. */
typedef bool (*klpx_mux_on_msg_fn)(void *userdata, uint64_t channel, const uint8_t *data, size_t len);

typedef struct klpx_demux_s klpx_demux_t;

/* What klpx_demux_next hands out: a message (value null, event data) or a
 * passed-through event of the document (value set, data null). */
typedef struct klpx_demux_item_s {
    uint64_t channel;         /* the message's channel */
    const uint8_t *data;      /* the message bytes */
    uint64_t len;             /* their count */
    klpx_event_t event;       /* the passed-through event */
    const klpx_data_t *value; /* its data; null for a message */
} klpx_demux_item_t;

/* Writer side. Each takes an open writer and fails (false) when the writer
 * refuses a step; the writer keeps its error (klpx_writer_get_error). */

/* Starts the multiplexed stream: the key's assignment and its octet stream. */
KLPX_API bool klpx_mux_begin(klpx_writer_t *w, const char *key);
/* Writes one message of len bytes on the channel, starting a new chunk; a
 * message longer than a chunk goes on in the chunks after it. A null data
 * with nonzero len fails the writer with "invalid_argument". */
KLPX_API bool klpx_mux_send(klpx_writer_t *w, uint64_t channel, const void *data, uint64_t len);
/* Ends the multiplexed stream. */
KLPX_API bool klpx_mux_end(klpx_writer_t *w);

/* Reader side. A demultiplexer recovers the messages of the channels:
 *
 * - push interface: install klpx_demux_on_event as the on_verified callback
 *   of the caller's own reader, with the demultiplexer as userdata; messages
 *   go to on_message, which must be set;
 * - feed mode (klpx_demux_open_feed): the demultiplexer reads the document
 *   with a reader of its own, fed through klpx_demux_feed. With on_message
 *   set, messages go to it as the bytes arrive; without, klpx_demux_next
 *   hands out the messages one at a time, and the document's other events
 *   too when asked for.
 *
 * A message is delivered whole or not at all. After a fatal error the
 * messages completed before it stay delivered. A demultiplexer must not be
 * used by two threads at once nor destroyed from inside its own callbacks;
 * feeding, opening or finishing it from there is refused with
 * "invalid_argument". */

/* A new demultiplexer accepting messages of at most max_message bytes (0:
 * 64 MiB); on_message may be null (feed mode with klpx_demux_next). Null
 * when out of memory. */
KLPX_API klpx_demux_t *klpx_demux_create(klpx_mux_on_msg_fn on_message, void *userdata, uint64_t max_message);
/* Frees the demultiplexer and everything it owns. Null is accepted. */
KLPX_API void klpx_demux_destroy(klpx_demux_t *dm);
/* Reads channels only from the octet stream of the key (copied); null:
 * from every octet stream (the default). False when out of memory
 * ("invalid_argument"; the earlier key stays). */
KLPX_API bool klpx_demux_set_key(klpx_demux_t *dm, const char *key);

/* The push interface, meant as the caller reader's on_verified with the
 * demultiplexer as userdata. False stops that reader ("scanner_callback_
 * failed") when a chunk is malformed, names a channel beyond the first
 * 4096, announces a message above max_message, when on_message returned
 * false, when out of memory, and when the demultiplexer has no on_message.
 * An octet stream that ends inside a message or length varint does not stop
 * the read: "octet_stream_truncated" is recorded and the read goes on, so a
 * caller whose read succeeded must still check klpx_demux_error; so is a
 * document that ends inside such a stream. Each stream_start begins a new
 * document: the channels and the error of the one before are dropped, so
 * one demultiplexer may serve reads one after another. */
KLPX_API bool klpx_demux_on_event(klpx_demux_t *dm, klpx_event_t ev, const klpx_data_t *d);

/* Opens feed mode for a new document, with the caller's read options
 * (copied; null: defaults). Their callbacks get the caller's userdata and
 * see every event, mux chunks included. deliver_events (only without
 * on_message) makes klpx_demux_next pass the document's other events on.
 * May be called again for the next document. False when out of memory. */
KLPX_API bool klpx_demux_open_feed(klpx_demux_t *dm, const klpx_read_flags_t *flags, bool deliver_events);

/* Hands len document bytes to feed mode (buf may be null when len is 0).
 * With on_message they are read at once; false after a fatal error.
 * Without, they wait for klpx_demux_next, which reads the chunks in place:
 * buf must stay valid until klpx_demux_next has returned 0, and the call
 * is refused (false, nothing taken) while an earlier buffer is not used up. */
KLPX_API bool klpx_demux_feed(klpx_demux_t *dm, const void *buf, uint64_t len);

/* Feed mode without on_message: 1 a message (item channel, data, len; the
 * bytes lie in the fed buffer or the demultiplexer's own and are valid
 * until the next call), 2 a passed-through event (item event and value,
 * valid until the next call), 0 more input needed (feed, or finish), -1 a
 * fatal error (klpx_demux_error), a null argument or the wrong mode. */
KLPX_API int klpx_demux_next(klpx_demux_t *dm, klpx_demux_item_t *item);

/* Ends the document. True only when it ended cleanly and the demultiplexer
 * holds no error (a stream cut inside a message included). Without
 * on_message, false and nothing done while messages, events or fed bytes
 * are still to be taken with klpx_demux_next; the events of the end are
 * then queued for klpx_demux_next. */
KLPX_API bool klpx_demux_finish(klpx_demux_t *dm);

/* The owned reader while feed mode is open (for its error position), else
 * null. */
KLPX_API klpx_reader_t *klpx_demux_get_reader(klpx_demux_t *dm);

/* The demultiplexer's first error: "octet_stream_out_of_sync" (a malformed
 * chunk, an overlong varint, a 4097th channel), "value_out_of_range" (a
 * message above max_message), "octet_stream_truncated", "scanner_callback_
 * failed" (on_message refused), "invalid_argument" (misuse, out of memory);
 * when it has none, in feed mode the owned reader's error; else 0.
 * "invalid_argument" for a null demultiplexer. */
KLPX_API error_code_t klpx_demux_error(const klpx_demux_t *dm);

/* ------------------------------------------------------------------------
 * Embedded documents
 * ---------------------------------------------------------------------- */

/* Writes the assignment of key whose value is an octet stream carrying the
 * doc_len bytes at doc (not checked to be a document), in chunks of at most
 * 65536 bytes. False, nothing written, for a null writer or key or a null
 * doc with nonzero doc_len; false when the writer refuses a step. */
KLPX_API bool klpx_embed_document(klpx_writer_t *w, const char *key, const void *doc, uint64_t doc_len);
/* Reads the doc_len bytes at doc as a document with the read options
 * (null: defaults); its events and errors reach only their callbacks.
 * True when it read cleanly. */
KLPX_API bool klpx_parse_embedded(const void *doc, uint64_t doc_len, const klpx_read_flags_t *flags);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELPIX_STREAM_H */
