#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# collect-test-files.sh BUILD_DIR OUT_DIR [CTEST_ARGS...]: runs BUILD_DIR's tests and keeps a
# copy of every regular file they write into their temporary folders (pictures, point files,
# series, ...), for `scripts/compare-builds.sh --add OUT_DIR`. The tests delete their files,
# so each one is kept as it is deleted: a small preloaded library (built here) hard-links a
# file into the keep folder before unlink, unlinkat or remove takes it away. The tests run with
# TMPDIR in a fresh folder of OUT_DIR's file system; files over 16 MiB are not kept, and
# files with the same bytes are kept once. A file the tests overwrite in place is kept as it
# was when deleted. Use a build without sanitizers (their runtime must come first).
set -euo pipefail
build=$(realpath "${1:?usage: collect-test-files.sh BUILD_DIR OUT_DIR [CTEST_ARGS...]}")
out=${2:?usage: collect-test-files.sh BUILD_DIR OUT_DIR [CTEST_ARGS...]}
shift 2
mkdir -p "$out"
out=$(realpath "$out")
scratch=$(mktemp -d "$out/.collect.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tmp" "$scratch/kept"
chmod 755 "$scratch"
chmod 1777 "$scratch/tmp" # as /tmp: some tests need a sticky folder that all may write

cat >"$scratch/keep.c" <<'EOF'
// SPDX-License-Identifier: GPL-2.0-or-later
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void keep(int dir, const char* path) {
    const char* into = getenv("COLLECT_KEEP_DIR");
    struct stat st;
    if (into == NULL || path == NULL || fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) {
        return;
    }
    static unsigned serial;
    const char* base = strrchr(path, '/');
    char name[4096];
    snprintf(name, sizeof name, "%s/%d-%u-%.100s", into, (int)getpid(), serial++, base ? base + 1 : path);
    linkat(dir, path, AT_FDCWD, name, 0);
}

int unlink(const char* path) {
    keep(AT_FDCWD, path);
    return ((int (*)(const char*))dlsym(RTLD_NEXT, "unlink"))(path);
}

int unlinkat(int dir, const char* path, int flags) {
    if ((flags & AT_REMOVEDIR) == 0) {
        keep(dir, path);
    }
    return ((int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat"))(dir, path, flags);
}

int remove(const char* path) {
    keep(AT_FDCWD, path);
    return ((int (*)(const char*))dlsym(RTLD_NEXT, "remove"))(path);
}
EOF
cc -O2 -shared -fPIC -o "$scratch/keep.so" "$scratch/keep.c" -ldl

status=0
# The two tests that export fixtures on request write them as well.
TMPDIR=$scratch/tmp DECODER_CORPUS_DIR=$scratch/tmp/decoder-corpus METAFILE_SEED_DIR=$scratch/tmp/metafile-seeds \
    COLLECT_KEEP_DIR=$scratch/kept LD_PRELOAD=$scratch/keep.so \
    ctest --test-dir "$build" "$@" >"$scratch/ctest.log" 2>&1 || status=$?
grep -E "tests passed|tests failed|\*\*\*Failed|Timeout" "$scratch/ctest.log" || true
[[ $status -ne 0 ]] && echo "collect-test-files.sh: ctest failed ($status); the files kept so far are collected" >&2

# What the tests left behind counts too. One copy per content, named by its digest and the
# name it had (so that an extension still tells boxdim it is a picture).
declare -A seen
for f in "$out"/*; do
    [[ -f $f ]] && seen[$(basename "$f" | cut -c1-16)]=1
done
find "$scratch/kept" "$scratch/tmp" -type f -size -16777217c -print0 |
    while IFS= read -r -d '' file; do
        cmp -s -n 4 "$file" <(printf '\177ELF') && continue # programs the install tests copy
        sum=$(sha256sum "$file" | cut -c1-16)
        [[ -n ${seen[$sum]:-} ]] && continue
        seen[$sum]=1
        name=$(basename "$file")
        [[ $file == "$scratch/kept/"* ]] && name=${name#*-*-}
        cp "$file" "$out/$sum-$name"
    done
echo "$(find "$out" -maxdepth 1 -type f | wc -l) files in $out"
