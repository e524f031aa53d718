// Unpacking and repacking message segments and mailboxes.
#pragma once

#include <string>

#include "preamble.h"
#include "tqbitio.h"
#include "tqropts.h"

// seg_type "mbx" marks a mailbox. 0 when the chain of messages ended
// normally, -1 otherwise.
int tqmseg(tqbitiobuf* mseg_contents_file, const PREAMBLE* mseg_preamble_ptr,
           const TQROPTS* retrieval_opt_ptr, const BRANCH_PREAMBLE* mseg_branch_preamble_ptr,
           int repack, const char* seg_type);

// Writes the header lines as 9-bit characters, 8 to each 72-bit group, after
// padding the last line with blanks so that the whole is a multiple of 8
// characters; line is changed in place. Returns the characters written.
int write_as_9bit(tqbitiobuf* message_contents_file, std::string& line);
