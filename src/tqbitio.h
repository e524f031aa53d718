// Bit-level reading and writing of Multics data held in host files.
//
// A Multics word stream lies in a host file as one contiguous big-endian bit
// stream: two 36-bit words in nine bytes. A bit file hides the host bytes,
// removes tape framing on input (multtape) and keeps a replay buffer so that
// a non-seekable input (a pipe) can be rewound within its first bytes.
//
// The input of a dump is read in layers: the host stream, the replay buffer
// (raw bytes), the tape container stripper (records framed by their lengths,
// as in ".tap" files), the tape framing (multtape) and the bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ReadAhead;

constexpr int SAVED_INPUT_SIZE = 10000;  // bytes kept for in-memory rewinds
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
    int32_t n_tape_blocks_missing = 0;   // at the gap held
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

// Mode strings: 'r' read (tested first), 'w' write, 't' temporary file.
tqbitiobuf* open_tqbit_file(const char* name, const char* mode);
// The same for the file name in the directory dir_fd (AT_FDCWD: name is a
// path, as open_tqbit_file takes it); path names the file in messages and
// in the record.
tqbitiobuf* open_tqbit_file_at(int dir_fd, const char* name, const char* path, const char* mode);
void rewind_tqbit_file(tqbitiobuf* tqbitfile, const char* mode);
// Flushes a waiting byte, closes the host stream (never the standard input),
// releases the replay buffer and frees the record.
void close_tqbit_file(tqbitiobuf* tqbitfile);

// The steps of opening and closing around a host stream the caller already
// holds (the temporary files create theirs with mkstemp): open_tqbit_stream
// takes the stream over, closing it itself on failure; close_tqbit_stream
// releases the stream and replay buffer but keeps the record, which
// take_over_tqbit_file then fills from a fresh one (the fresh record is freed).
tqbitiobuf* open_tqbit_stream(std::FILE* stream, const char* name, const char* mode);
int close_tqbit_stream(tqbitiobuf* tqbitfile);
// A bit file that reads size bytes held in memory (which must outlive it),
// as a temporary file is read (mode "rt"); name is its path for messages.
// Null when size is 0 or no stream can be had. Closed with close_tqbit_file.
tqbitiobuf* open_tqbit_memory(const unsigned char* bytes, size_t size, const char* name);
void take_over_tqbit_file(tqbitiobuf* holder, tqbitiobuf* fresh);
// Writes a waiting byte as closing would, flushes the host stream and cuts
// off any bytes of earlier contents beyond what was written since the last
// rewind, so that the file holds exactly its own contents and a write
// failure shows before it is moved; 0, or -1 with errno set. Later bits
// start a new byte.
int flush_tqbit_file(tqbitiobuf* tqbitfile);

// Bits are delivered and taken left-justified: the first bit is 0x80 of string[0].
long get_tqbits(tqbitiobuf* tqbitfile, long count, unsigned char* string);
long put_tqbits(tqbitiobuf* tqbitfile, long count, const unsigned char* string);
int skip_tqbits(tqbitiobuf* tqbitfile, long n_bits);
int tqbit_pos(tqbitiobuf* tqbitfile, long pos);
int eof_reached(tqbitiobuf* tqbitfile);
int read_rewind(tqbitiobuf* tqbitfile);

// Reads len 9-bit characters, keeps the low 8 bits of each, turns NULs into
// '-', drops trailing blanks and terminates; string needs len + 1 bytes.
int get_tqstring(tqbitiobuf* tqbitfile, char* string, int len);
int get_9_tqbit_integer(tqbitiobuf* tqbitfile);
long get_18_tqbit_integer(tqbitiobuf* tqbitfile);
long get_24_tqbit_integer(tqbitiobuf* tqbitfile);
// value[0] receives the top 4 bits, value[1] the low 32 bits; returns value[0].
unsigned get_36_tqbit_integer(tqbitiobuf* tqbitfile, uint32_t value[2]);

// The only routines that take bytes from a dump's host stream (replay buffer).
int getcwrapper(tqbitiobuf* tqbitfile);
size_t freadwrapper(void* destination, size_t size, size_t nitems, tqbitiobuf* tqbitfile);
int fseekwrapper(tqbitiobuf* tqbitfile, long n);

// Next data byte of a tape image, crossing block boundaries; -1 at the end.
int next_tape_byte(tqbitiobuf* tqbitfile);

// Bits of dump data taken from a tape image so far (its framing not
// counted); positions of the same input compare.
int64_t tape_data_bit_pos(const tqbitiobuf* tqbitfile);
// Whether reading stands at a gap of missing tape blocks, and the dump data
// position (in bits) where the gap lies; pass_tape_gap goes on after it.
bool tape_gap_held(const tqbitiobuf* tqbitfile);
int64_t tape_gap_bit_pos(const tqbitiobuf* tqbitfile);
void pass_tape_gap(tqbitiobuf* tqbitfile);
// Whether the input ended on a read error (not at its end).
bool tqbit_input_failed(const tqbitiobuf* tqbitfile);

// Tape containers. start_tape_container turns the stripper on at the start
// of the input (multtape recognises a container). finish_tape_container_record
// reads the padding and trailing length of a record whose data has been
// taken: 0, or -1 when they are damaged (reported) and the input ends.
void start_tape_container(tqbitiobuf* tqbitfile);
int finish_tape_container_record(tqbitiobuf* tqbitfile);
// Makes the current position the start of the input, as if it had been
// opened here: input_file_pos 0, a replay buffer from here on, no container.
// For the next reel of a dump set. 0, or -1 when no replay buffer can be had
// (reported).
int restart_input_here(tqbitiobuf* tqbitfile);
// Gives back the n bytes (at most TAPE_FRAMING_BYTES) that the last read
// took, after it has taken all that were given back before.
void give_back_bytes(tqbitiobuf* tqbitfile, const unsigned char* bytes, size_t n);
