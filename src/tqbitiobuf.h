// The record of an open bit file, shared by the layers that read its
// input: the raw bytes (rawinput), the tape container stripper
// (tapecontainer), the tape framing (multtape) and the bits (tqbitio).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ReadAhead;

constexpr int SAVED_INPUT_SIZE = 10000;  // bytes kept for in-memory rewinds
constexpr size_t STREAM_BUFFER_SIZE = 64 * 1024;  // a host stream's own buffer (stream_buffer)
constexpr int TQBIT_PATH_SIZE = 200;

// A tape container holds every tape record between two copies of its length,
// a 32-bit little-endian number (a record of odd length is followed by one
// byte of padding, not counted). Two lengths stand alone as markers.
constexpr uint32_t TAPE_CONTAINER_MARK = 0;                     // a tape mark
constexpr uint32_t TAPE_CONTAINER_END_OF_MEDIUM = 0xFFFFFFFFu;
constexpr uint32_t TAPE_CONTAINER_MAX_LENGTH = 0x00FFFFFFu;     // larger lengths are damage

// A tape block header or trailer in bytes, when it starts on a byte.
constexpr int TAPE_FRAMING_BYTES = 36;

// container_state
constexpr int32_t CONTAINER_BETWEEN_RECORDS = 0;  // the next byte is a length word
constexpr int32_t CONTAINER_IN_RECORD = 1;        // inside a record's data
constexpr int32_t CONTAINER_ENDED = 2;            // end of medium, end of input or damage

struct tqbitiobuf {
    std::FILE* realfile = nullptr;       // for the path "-" the standard input
    unsigned char byte_buffer = 0;       // current host byte
    int32_t byte_buffer_pos = 0;         // bits consumed (read) or filled (write), 0-8
    int64_t input_file_pos = 0;          // bytes taken since open or rewind
    unsigned char* saved_input_ptr = nullptr;  // replay buffer, or null
    int32_t write = 0;                   // 1 when open for writing
    int32_t tape_mult_sw = 0;            // input began with a tape block header
    int32_t reading_tape_data = 0;       // inside the data area of a tape block
    int32_t n_bytes_left_in_tape_block = 0;
    int32_t n_pad_bytes_in_tape_block = 0;
    int32_t next_tape_block_number = 0;
    int32_t end_of_reel_reached = 0;
    int32_t temp_file = 0;               // one of the system's temporary files
    char path[TQBIT_PATH_SIZE] = {};
    int64_t reading_buffer_to_pos = 0;   // end of the replay region after a rewind
    char* stream_buffer = nullptr;       // the host stream's own large buffer, or null
    // The tape container stripper; its position is reset by a rewind, the
    // switch stays.
    int32_t tape_container = 0;          // the input is a tape container
    int32_t container_state = CONTAINER_BETWEEN_RECORDS;
    int64_t container_bytes_left = 0;    // data bytes of the current record not yet taken
    uint32_t container_record_length = 0;   // its leading length
    int64_t container_record_start = 0;  // input offset of its leading length
    int64_t container_reported_at = -1;  // input offset of the last damage reported
    // Input offset of input_file_pos 0: the start of the current reel of a
    // dump set (0 for the first).
    int64_t reel_start = 0;
    // Bytes that a block read of a tape header or trailer took but could not
    // use, the input having ended inside it; they are taken again first.
    unsigned char given_back[TAPE_FRAMING_BYTES] = {};
    int32_t n_given_back = 0;
    int32_t given_back_pos = 0;
    // A dump read ahead on a thread of its own: its bytes are taken from the
    // reader, not through realfile's buffer (realfile still names the input
    // and its descriptor). The piece held runs from ahead_piece to ahead_end,
    // ahead_next is the next byte to take.
    ReadAhead* read_ahead = nullptr;
    const unsigned char* ahead_piece = nullptr;
    const unsigned char* ahead_next = nullptr;
    const unsigned char* ahead_end = nullptr;
    int32_t ahead_error = 0;             // errno of the read that ended the input, once met
    // Missing tape blocks (a block numbered above the one expected): reading
    // stops at the gap as at the end of the input, until the reader that
    // knows what the gap cut lets it go on (pass_tape_gap).
    int32_t tape_gap_held = 0;
    int64_t tape_data_bytes_passed = 0;  // data bytes of the data blocks before the current one
    int32_t tape_block_data_bytes = 0;   // data bytes of the current block
    // Set while the end of the input is no surprise: it ends quietly, without
    // "Premature end of file" or a failed skip's message.
    int32_t quiet_at_end = 0;
    // The backup record search's own state (rdbkrcd): records found, search
    // steps not yet reported, and whether the next record is sought word by
    // word (after a gap).
    int64_t n_records_found = 0;
    int64_t n_search_steps_unreported = 0;
    int32_t seek_record_by_words = 0;
};

