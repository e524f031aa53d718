// The tape container stripper (".tap" files): every tape record lies
// between two copies of its length; only the records' data goes up to the
// tape framing, while lengths, padding and tape marks stay below it. Damage
// is reported once with the offset of the damaged part in the input, and
// the input then ends.
#include "tapecontainer.h"

#include <algorithm>
#include <cstdio>

#include "rawinput.h"

namespace {

// A rewind replays the bytes before the damage: it is reported only once.
bool first_report_at(tqbitiobuf* f, int64_t at) {
    if (at <= f->container_reported_at) return false;
    f->container_reported_at = at;
    return true;
}

void container_cut_short(tqbitiobuf* f) {
    if (first_report_at(f, f->container_record_start))
        std::fprintf(stderr, "Damaged tape container at byte %lld: record of %lu bytes cut short.\n",
                     static_cast<long long>(f->container_record_start),
                     static_cast<unsigned long>(f->container_record_length));
    f->container_state = CONTAINER_ENDED;
}

// A length word; the number of its bytes that came (4 when whole).
size_t read_container_length(tqbitiobuf* f, uint32_t* value) {
    unsigned char b[4] = {};
    size_t got = 0;
    for (; got < sizeof b; ++got) {
        int c = raw_getc(f);
        if (c < 0) break;
        b[got] = static_cast<unsigned char>(c);
    }
    *value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
             (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return got;
}

// The padding and trailing length of the record whose data has been taken.
bool finish_record(tqbitiobuf* f) {
    if (f->container_record_length % 2 != 0 && raw_getc(f) < 0) {
        container_cut_short(f);
        return false;
    }
    const int64_t at = input_offset(f);
    uint32_t trailing = 0;
    if (read_container_length(f, &trailing) < 4) {
        container_cut_short(f);
        return false;
    }
    if (trailing != f->container_record_length) {
        if (first_report_at(f, at))
            std::fprintf(stderr, "Damaged tape container at byte %lld: trailing length %lu differs from leading length %lu.\n",
                         static_cast<long long>(at), static_cast<unsigned long>(trailing),
                         static_cast<unsigned long>(f->container_record_length));
        f->container_state = CONTAINER_ENDED;
        return false;
    }
    f->container_state = CONTAINER_BETWEEN_RECORDS;
    return true;
}

}  // namespace

// Whether a data byte follows: finishes a used-up record and starts the next
// one, passing over tape marks. The end of medium and an input that ends
// between records end the data quietly.
bool container_has_data(tqbitiobuf* f) {
    for (;;) {
        if (f->container_state == CONTAINER_ENDED) return false;
        if (f->container_state == CONTAINER_IN_RECORD) {
            if (f->container_bytes_left > 0) return true;
            if (!finish_record(f)) return false;
            continue;
        }
        const int64_t at = input_offset(f);
        uint32_t length = 0;
        const size_t got = read_container_length(f, &length);
        if (got < 4 || length == TAPE_CONTAINER_END_OF_MEDIUM || length > TAPE_CONTAINER_MAX_LENGTH) {
            if (got == 0 || length == TAPE_CONTAINER_END_OF_MEDIUM) {
                // quietly
            } else if (got < 4) {
                if (first_report_at(f, at))
                    std::fprintf(stderr, "Damaged tape container at byte %lld: length word cut short.\n",
                                 static_cast<long long>(at));
            } else if (first_report_at(f, at)) {
                std::fprintf(stderr, "Damaged tape container at byte %lld: record length %lu is too large.\n",
                             static_cast<long long>(at), static_cast<unsigned long>(length));
            }
            f->container_state = CONTAINER_ENDED;
            return false;
        }
        if (length == TAPE_CONTAINER_MARK) continue;
        f->container_state = CONTAINER_IN_RECORD;
        f->container_record_start = at;
        f->container_record_length = length;
        f->container_bytes_left = length;
    }
}

int container_getc(tqbitiobuf* f) {
    if (!container_has_data(f)) return -1;
    int c = raw_getc(f);
    if (c < 0) {
        container_cut_short(f);
        return -1;
    }
    --f->container_bytes_left;
    return c;
}

size_t container_read(tqbitiobuf* f, unsigned char* out, size_t total) {
    size_t done = 0;
    while (done < total && container_has_data(f)) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(total - done), f->container_bytes_left));
        const size_t got = raw_read(f, out + done, want);
        f->container_bytes_left -= static_cast<int64_t>(got);
        done += got;
        if (got < want) {
            container_cut_short(f);
            break;
        }
    }
    return done;
}

int container_skip(tqbitiobuf* f, long n) {
    if (n < 0) return -1;
    while (n > 0) {
        if (!container_has_data(f)) return -1;
        const long want = static_cast<long>(std::min<int64_t>(n, f->container_bytes_left));
        const int64_t before = f->input_file_pos;
        const int status = raw_skip(f, want);
        const long got = static_cast<long>(f->input_file_pos - before);
        f->container_bytes_left -= got;
        n -= got;
        if (status != 0) {
            container_cut_short(f);
            return -1;
        }
    }
    return 0;
}

void start_tape_container(tqbitiobuf* f) {
    f->tape_container = 1;
    f->container_state = CONTAINER_BETWEEN_RECORDS;
    f->container_bytes_left = 0;
}

int finish_tape_container_record(tqbitiobuf* f) {
    if (f->container_state != CONTAINER_IN_RECORD || f->container_bytes_left != 0) return -1;
    return finish_record(f) ? 0 : -1;
}
