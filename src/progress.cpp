// The progress line and the summary of a run on a terminal.
#include "progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "runstatus.h"

namespace {

constexpr long REDRAW_NANOSECONDS = 250'000'000;
// The carriage return goes to column 0 and the escape sequence clears from there to the end of the
// row. The array counts its terminating NUL, so each write takes one byte less than sizeof.
constexpr const char ERASE_LINE[] = "\r\033[K";
constexpr int DEFAULT_COLUMNS = 80;

// A run is under way while active is set and finished is not. active stays set after the summary,
// so both have to be tested together.
bool active = false;
bool finished = false;
// Also read and cleared by progress_erase_on_signal, which may interrupt the code here at any
// point; hence volatile sig_atomic_t.
volatile std::sig_atomic_t line_shown = 0;
// The three names are kept as pointers, so the strings given to progress_start must live until the
// summary is written.
const char* program_name = "";
const char* entry_singular = "";
const char* entry_plural = "";
bool with_statements = false;

const tqbitiobuf* watched_input = nullptr;
int64_t bytes_of_earlier_inputs = 0;  // bytes taken from the inputs done
int64_t total_bytes = 0;
// One input that is not a regular file clears this until the next start, and draw then shows the
// bytes read without a share.
bool total_known = true;
timespec started {};
timespec last_drawn {};
bool drawn_once = false;

void write_all(const char* text, size_t length, int fd = STDERR_FILENO) {
    while (length > 0) {
        // write may take only part of the text, so the loop goes on with the rest; on an error or
        // a zero return the rest is dropped.
        ssize_t n = write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void erase_line() {
    if (!line_shown) return;
    write_all(ERASE_LINE, sizeof ERASE_LINE - 1);
    // Cleared after the write, so that a signal arriving in between erases again instead of
    // leaving the line.
    line_shown = 0;
}

// Whatever is written erases the line first. The cookie is the descriptor
// written to.
ssize_t erasing_write(void* cookie, const char* buffer, size_t size) {
    erase_line();
    write_all(buffer, size, static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
    return static_cast<ssize_t>(size);
}

double seconds_between(const timespec& a, const timespec& b) {
    // The nanosecond part may be negative and the sum still holds: from 1.9 s to 3.1 s is 2 - 0.8
    // = 1.2.
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

int64_t bytes_read() {
    int64_t current = watched_input != nullptr ? watched_input->reel_start + watched_input->input_file_pos : 0;
    return bytes_of_earlier_inputs + current;
}

// "12.3 MiB"
std::string size_text(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 1536 bytes become 1.5 KiB. The limit on unit keeps the index inside the table, so larger
    // values stay in TiB.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        unit++;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    return text;
}

int terminal_columns() {
    winsize size {};
    // Asked at each draw, so a resized window is followed; a width reported as 0 counts as
    // unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DEFAULT_COLUMNS;
}

void draw(const timespec& now) {
    const RunTotals& totals = run_totals();
    int64_t read = bytes_read();
    std::string line = std::string(program_name) + ": " + size_text(static_cast<double>(read));
    if (total_known && total_bytes > 0) {
        // Sizes are taken when an input begins, so a file that grows while it is read could
        // otherwise show more than 100%.
        int64_t shown = read < total_bytes ? read : total_bytes;
        char share[32];
        std::snprintf(share, sizeof share, " (%d%%)", static_cast<int>(shown * 100 / total_bytes));
        line += " of " + size_text(static_cast<double>(total_bytes)) + share;
    } else {
        line += " read";
    }
    char count[64];
    long entries = totals.entries_stored + totals.entries_listed;
    std::snprintf(count, sizeof count, ", %ld %s", entries, entries == 1 ? entry_singular : entry_plural);
    line += count;
    double elapsed = seconds_between(started, now);
    if (elapsed > 0) line += ", " + size_text(static_cast<double>(read) / elapsed) + "/s";
    size_t columns = static_cast<size_t>(terminal_columns());
    // One column stays free, so 80 columns hold at most 79 characters: a line that wrapped onto a
    // second row could not be erased by returning to column 0.
    if (line.size() >= columns) line.resize(columns > 1 ? columns - 1 : 0);
    // The new text overwrites the old and only the leftover tail is cleared, so the line is not
    // blank between draws.
    std::string text = "\r" + line + "\033[K";
    write_all(text.data(), text.size());
    line_shown = 1;
    last_drawn = now;
    drawn_once = true;
}

const char* plural(long n, const char* singular, const char* plural_form) { return n == 1 ? singular : plural_form; }

}  // namespace

bool progress_start(const char* program, const char* singular, const char* plural_form, bool statements) {
    if ((active && !finished) || !isatty(STDERR_FILENO)) return false;
    // Started again after the summary (the fuzz targets run the programs
    // again in one process), nothing of the last run is left.
    active = true;
    finished = false;
    line_shown = 0;
    watched_input = nullptr;
    bytes_of_earlier_inputs = total_bytes = 0;
    total_known = true;
    drawn_once = false;
    program_name = program;
    entry_singular = singular;
    entry_plural = plural_form;
    with_statements = statements;
    clock_gettime(CLOCK_MONOTONIC, &started);
    keep_run_totals();
    return true;
}

std::FILE* line_erasing_stream(std::FILE* stream) {
    // The new stream writes straight to the descriptor, so text still buffered in the old one
    // would otherwise come out after it.
    std::fflush(stream);
    cookie_io_functions_t functions {};
    functions.write = erasing_write;
    const intptr_t fd = fileno(stream);
    // The descriptor itself travels as the cookie's pointer value, so nothing is allocated. With
    // no close function set, closing this stream leaves the descriptor open.
    std::FILE* erasing = fopencookie(reinterpret_cast<void*>(fd), "w", functions);
    if (erasing == nullptr) return stream;
    // Messages unbuffered, the map by lines, as the streams they stand for.
    setvbuf(erasing, nullptr, fd == STDERR_FILENO ? _IONBF : _IOLBF, BUFSIZ);
    return erasing;
}

void progress_input(const tqbitiobuf* input) {
    if (!active || finished) return;
    // The old input's position is read here, so it must still exist at this call. Moving it into
    // the sum before the pointer changes keeps bytes_read from falling back.
    if (watched_input != nullptr) bytes_of_earlier_inputs += watched_input->reel_start + watched_input->input_file_pos;
    watched_input = input;
    if (input == nullptr) return;
    struct stat st {};
    if (input->realfile != nullptr && fstat(fileno(input->realfile), &st) == 0 &&
        S_ISREG(st.st_mode))
        total_bytes += st.st_size;
    else
        total_known = false;
}

void progress_tick() {
    if (!active || finished) return;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // From 5.9 s to 6.1 s is 1,000,000,000 - 800,000,000 = 200,000,000, too soon to redraw. Before
    // the first draw last_drawn means nothing, which is why drawn_once is tested too.
    long since = static_cast<long>(now.tv_sec - last_drawn.tv_sec) * 1'000'000'000L + (now.tv_nsec - last_drawn.tv_nsec);
    if (drawn_once && since < REDRAW_NANOSECONDS) return;
    draw(now);
}

void progress_finish() {
    if (!active || finished) return;
    finished = true;
    // An input closed before the end is no longer looked at.
    watched_input = nullptr;
    erase_line();
    const RunTotals& totals = run_totals();
    char text[512];
    int n;
    // A run that neither listed nor stored anything takes the other form, with zero counts.
    if (totals.entries_listed > 0 && totals.entries_stored == 0)
        n = std::snprintf(text, sizeof text, "%s: %ld %s listed", program_name, totals.entries_listed,
                          plural(totals.entries_listed, entry_singular, entry_plural));
    else
        n = std::snprintf(text, sizeof text, "%s: %ld %s stored (%lld %s), %ld %s not stored", program_name,
                          totals.entries_stored, plural(totals.entries_stored, entry_singular, entry_plural),
                          static_cast<long long>(totals.bytes_stored), totals.bytes_stored == 1 ? "byte" : "bytes",
                          totals.entries_not_stored, plural(totals.entries_not_stored, "entry", "entries"));
    // snprintf returns the length the whole text would have had, which may exceed the buffer.
    // Testing n before each addition keeps text + n inside it and the remaining size from wrapping
    // around.
    if (totals.keeping_present && n > 0 && static_cast<size_t>(n) < sizeof text)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %ld already present (%lld %s)",
                           totals.entries_present, static_cast<long long>(totals.bytes_present),
                           totals.bytes_present == 1 ? "byte" : "bytes");
    if (with_statements && n > 0 && static_cast<size_t>(n) < sizeof text)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %ld %s nothing",
                           totals.unmatched_statements,
                           plural(totals.unmatched_statements, "statement matched", "statements matched"));
    if (n > 0 && static_cast<size_t>(n) < sizeof text - 1) {
        // The newline replaces the terminating NUL, which write_all does not need as it is given
        // the length.
        text[n++] = '\n';
        write_all(text, static_cast<size_t>(n));
    }
}

void progress_erase_on_signal() {
    // Only write and the flag are used, since stdio may not be called from a signal handler.
    if (line_shown) {
        (void)!write(STDERR_FILENO, ERASE_LINE, sizeof ERASE_LINE - 1);
        line_shown = 0;
    }
}
