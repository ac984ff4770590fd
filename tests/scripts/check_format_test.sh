#!/usr/bin/env bash
# scripts/check-format against scratch trees that hold a copy of it, the tree's .clang-format and
# .gitignore and a file of ours: it passes on formatted files, fails on a badly formatted one with and
# without git, skips what .gitignore excludes, and fails instead of passing when it cannot check at all.
# The source tree is only read.
#   check_format_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-check-format.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# A directory of the commands the script runs, less those named: a PATH without them.
path_without() {
    local bin=$work/bin-$RANDOM tool
    mkdir -p "$bin"
    for tool in bash env dirname find sort clang-format git; do
        [[ " $* " == *" $tool "* ]] && continue
        command -v "$tool" >/dev/null && ln -s "$(command -v "$tool")" "$bin/$tool"
    done
    echo "$bin"
}

new_tree() {
    tree=$work/tree-$RANDOM
    mkdir -p "$tree/scripts" "$tree/common"
    cp "$source_dir/scripts/check-format" "$tree/scripts/"
    cp "$source_dir/.clang-format" "$source_dir/.gitignore" "$tree/"
    cp "$source_dir/common/hex_digits.h" "$tree/common/"
}

# A file clang-format would change: spacing and a brace on its own line.
write_unformatted() {
    mkdir -p "$(dirname "$1")"
    printf 'int  twice( int x )\n{\nreturn x*2;\n}\n' >"$1"
}

# expect NAME STATUS TEXT [PATH]: runs the tree's check (with PATH when given); its status must be STATUS
# and its output must hold TEXT.
expect() {
    local name=$1 want=$2 text=$3 path=${4:-$PATH} status=0 out
    out=$(cd / && PATH=$path "$tree/scripts/check-format" 2>&1) || status=$?
    if [[ $status -ne $want || $out != *"$text"* ]]; then
        echo "FAIL $name: exit $status (want $want), output:" >&2
        printf '%s\n' "$out" | sed 's/^/    /' >&2
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# Without .git: the files found, less .gitignore's.
new_tree
expect "formatted tree without git" 0 "formatting: ok (1 files)"
write_unformatted "$tree/build/linux/generated.cpp"
write_unformatted "$tree/out/generated.h"
write_unformatted "$tree/tools/__pycache__/generated.c"
expect "unformatted files only in ignored directories" 0 "formatting: ok (1 files)"
write_unformatted "$tree/app/window.cpp"
expect "unformatted file without git" 1 "  app/window.cpp"
expect "no git needed without .git" 1 "  app/window.cpp" "$(path_without git)"

# A git checkout: git's files, tracked or not, less the ignored.
if command -v git >/dev/null; then
    new_tree
    git -C "$tree" init -q
    write_unformatted "$tree/build/generated.cpp"
    expect "formatted checkout" 0 "formatting: ok (1 files)"
    write_unformatted "$tree/onewire/untracked.h"
    expect "unformatted untracked file in a checkout" 1 "  onewire/untracked.h"
    git -C "$tree" add -A
    expect "unformatted tracked file in a checkout" 1 "  onewire/untracked.h"
    expect "checkout without git" 2 "git is not installed" "$(path_without git)"
fi

# What cannot be checked fails.
new_tree
expect "no clang-format" 2 "clang-format is not installed" "$(path_without clang-format)"
rm "$tree/common/hex_digits.h"
expect "no file to check" 2 "no C or C++ file found"
new_tree
rm "$tree/.clang-format"
expect "no .clang-format" 2 "no .clang-format"

((failures == 0)) || { echo "$failures case(s) failed" >&2; exit 1; }
