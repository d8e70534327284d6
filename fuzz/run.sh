#!/bin/sh
# Builds the readers' fuzz targets with clang (ASan + UBSan + libFuzzer) in their own build
# directory and runs each for a while from its committed seed corpus: the NTFS reader about a
# minute, the FAT reader half that. Any finding makes the script exit non-zero; the crashing
# input is left in the build directory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${QUORVEX_FUZZ_BUILD:-$source_dir/build-fuzz}
seconds=${QUORVEX_FUZZ_SECONDS:-60}
fat_seconds=${QUORVEX_FUZZ_FAT_SECONDS:-30}

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DQUORVEX_FUZZ=ON -DQUORVEX_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build_dir" ntfs_reader_fuzz fat_reader_fuzz

# TARGET CORPUS SECONDS: works on a copy so the committed corpus stays as it is.
run() {
    work="$build_dir/fuzz-work/$1"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp "$here/corpus/$2"/* "$work/corpus/"
    (cd "$work" && "$build_dir/fuzz/$1" -max_total_time="$3" -max_len=65536 -timeout=25 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus")
}
run ntfs_reader_fuzz ntfs "$seconds"
run fat_reader_fuzz fat "$fat_seconds"
