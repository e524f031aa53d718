// Unpacking and repacking message segments and mailboxes.
#pragma once

#include "preamble.h"
#include "tqbitio.h"
#include "tqropts.h"

// seg_type "mbx" marks a mailbox. 0 when the chain of messages ended
// normally, -1 otherwise.
int tqmseg(tqbitiobuf* mseg_contents_file, const PREAMBLE* mseg_preamble_ptr,
           const TQROPTS* retrieval_opt_ptr, const BRANCH_PREAMBLE* mseg_branch_preamble_ptr,
           int repack, const char* seg_type);
