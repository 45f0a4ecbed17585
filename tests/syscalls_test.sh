#!/usr/bin/env bash
# A cycle with a small term costs the system what the dialogue itself does:
# once the first position is read, nothing but reads of standard input,
# writes of standard output and, once, the look for a terminal that is not
# there (the program runs in a new session), and the heap's growth, once.
# Positions that are already read
# are answered without a write each: output goes when its buffer is full, or
# when the dialogue waits for input.
# Usage: syscalls_test.sh PROGRAM
set -euo pipefail
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Positions up to the largest small term's, and a few bigger still small.
positions=$(seq 1 97 20000 | tr '\n' ' ')
printf '%s 0\n' "$positions" |
    setsid -w strace -f -qq -o "$scratch/trace" "$program" > "$scratch/out" || fail "the program failed"
cycles=$(grep -c 'Posicao = ' "$scratch/out") || true
[ "$cycles" -gt 100 ] || fail "only $cycles cycles"
after_first_read=$(sed -n '/read(0, /,$p' "$scratch/trace" | sed 's/^[0-9]* *//')
others=$(grep -v -E '^(read\(0, |write\(1, |exit_group\(|\+\+\+ exited|openat\(AT_FDCWD, "/dev/tty"|brk\()' \
    <<< "$after_first_read" || true)
[ -z "$others" ] || fail "$(grep -c . <<< "$others") system calls beyond the dialogue's own in $cycles cycles, first:
$(head -n 5 <<< "$others")"
# The heap may grow as the terms do, once, by its pad; it never shrinks
# back at a cycle, to grow again at the next.
heap=$(grep -o '^brk(0x[0-9a-f]*)' <<< "$after_first_read" | sed 's/brk(0x//; s/)//' || true)
[ "$(grep -c . <<< "$heap")" -le 1 ] || fail "the heap moved $(grep -c . <<< "$heap") times in $cycles cycles: $heap"
looks=$(grep -c '^openat(AT_FDCWD, "/dev/tty"' <<< "$after_first_read" || true)
[ "$looks" -le 1 ] || fail "$looks looks for the terminal in $cycles cycles"
writes=$(grep -c '^write(1, ' <<< "$after_first_read" || true)
bytes=$(wc -c < "$scratch/out")
# A write for each 4 KiB of output at the most, and the one at the end.
[ "$writes" -le $((bytes / 4096 + 2)) ] || fail "$writes writes for $bytes bytes in $cycles cycles"
echo "$cycles cycles: only the dialogue's reads and $writes writes for $bytes bytes, and $looks look for the terminal"
