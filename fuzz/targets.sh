# What fuzz/run and fuzz/coverage share (sourced from the project root): the
# targets, the compiler line, and the building of the objects and of each
# target's program.
#   compile_objects DIR FLAGS...        every object into DIR
#   link_target TARGET DIR OUTPUT FLAGS...   one target (FLAGS bring its main)

all_targets="dump control archive mseg meeting restore bundle mail mountindex"

# The decompression libraries, as the CMake build finds them (build.sh installs them).
formats="-DTQ_HAVE_ZLIB -DTQ_HAVE_LZMA -DTQ_HAVE_BZIP2 -DTQ_HAVE_ZSTD"
libs="-lz -llzma -lbz2 -lzstd"
# The catalogue's ring is small so that short inputs wrap it.
cxx="clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -iquote src -iquote fuzz $formats -DTQ_CATALOGUE_RING_SIZE=4096"
jobs=$(nproc 2>/dev/null || echo 2)
# The C++ names of the bit file routines that program targets wrap.
program_wrap="-Wl,--wrap=exit -Wl,--wrap=_Z15open_tqbit_filePKcS0_ -Wl,--wrap=_Z16close_tqbit_fileP10tqbitiobuf"

ensure_clang() {
    command -v clang++ >/dev/null 2>&1 && return 0
    if [ "$(id -u)" = 0 ]; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y clang
    else
        echo "fuzz: clang++ is missing (run as root to install it)" >&2
        exit 1
    fi
}

# Library modules (every src file but the programs' own) into DIR/libtq.a,
# the loader's own modules and the fuzz support beside it.
compile_objects() {
    dir=$1; shift
    mkdir -p "$dir"
    objects=""
    pids=""
    for src in src/*.cpp fuzz/*.cpp; do
        case "$src" in
        src/tqrestore.cpp|src/tqbundle.cpp|src/tqmail.cpp|src/tqmeeting.cpp|src/tqmount.cpp|fuzz/gen_corpus.cpp) continue ;;
        esac
        obj=$dir/$(echo "$src" | tr / _ | sed 's/\.cpp$/.o/')
        objects="$objects $obj"
        $cxx "$@" -c "$src" -o "$obj" &
        pids="$pids $!"
        if [ "$(echo $pids | wc -w)" -ge "$jobs" ]; then
            for p in $pids; do wait "$p" || true; done
            pids=""
        fi
    done
    for p in $pids; do wait "$p" || true; done
    for obj in $objects; do [ -f "$obj" ] || { echo "fuzz: build failed" >&2; exit 1; }; done
    rm -f "$dir/libtq.a"
    # The loader's own modules stay out of the library: they define the hooks.
    ar rcs "$dir/libtq.a" $(for o in $objects; do case "$o" in */src_tqrestore_*) ;; */src_*) echo "$o" ;; esac; done)
}

link_target() {
    t=$1 dir=$2 out=$3; shift 3
    case "$t" in
    dump|control|archive|mseg|mountindex) extra="$dir/fuzz_hooks.o" ; flags="" ;;
    meeting|bundle|mail) extra="$dir/fuzz_program.o $dir/fuzz_${t}_program.o" ; flags="$program_wrap" ;;
    restore) extra="$dir/fuzz_program.o $dir/fuzz_restore_program.o $(ls "$dir"/src_tqrestore_*.o)" ; flags="$program_wrap" ;;
    *) echo "fuzz: no target $t" >&2; exit 2 ;;
    esac
    $cxx "$@" -o "$out" "$dir/fuzz_fuzz_$t.o" "$dir/fuzz_support.o" $extra "$dir/libtq.a" $flags -lcrypto -pthread $libs
}
