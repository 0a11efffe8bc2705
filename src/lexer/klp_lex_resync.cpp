// Resynchronisation after an error inside a statement: the entry into
// recovery and the actions of the skipping states.
//
// Statement-level recovery is not available yet: an error inside a
// statement ends the read even with continue_on_error (errors inside
// comments and at the end of input are recovered by the driver). The
// skipping states are therefore never entered, and their actions refuse
// every byte.
#include "klp_lexer.h"

namespace {
bool not_skipping(klpx_reader_s *r) { return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE); }
}  // namespace

extern "C" {

bool klp_enter_resync(klpx_reader_s *, state_t, unsigned) { return false; }

bool klp_action_resync_skip(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_open_bracket(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_close_bracket(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_semicolon(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_string_intro(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_string_byte(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_string_escape(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_string_escape_byte(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_string_outro(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_comment_intro(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_comment_byte(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_comment_outro(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_dot(klpx_reader_s *r) { return not_skipping(r); }
bool klp_action_resync_resume_identifier(klpx_reader_s *r) { return not_skipping(r); }

}  // extern "C"
