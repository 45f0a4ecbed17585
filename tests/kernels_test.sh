#!/usr/bin/env bash
# Every kernel gives the same digits: each forced natively, where this CPU
# runs it, and the whole program on emulated CPUs (qemu-user): one with
# AVX2 and FMA but no AVX-512, which takes the AVX2 kernel, and one with no
# AVX, which takes GMP's routines; on all CPUs and on one. A kernel the CPU
# lacks is refused with one line and status 2. Runs in a new session, with
# no terminal.
# Usage: kernels_test.sh PROGRAM QEMU
set -euo pipefail
program=$1
qemu=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Terms whose products and conversion the transform takes, at both ends.
positions="3000000 0x1312D00 -7 0"
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')

# run NAME [env and command...]: the dialogue's output for the positions.
run() {
    local name=$1
    shift
    printf '%s\n' "$positions" | setsid -w env "$@" > "$scratch/$name.out" 2> "$scratch/$name.err" ||
        fail "$name: status $? ($(head -c 300 "$scratch/$name.err"))"
    grep -v '^qemu-x86_64: warning' "$scratch/$name.err" > "$scratch/$name.errors" || true
    [ ! -s "$scratch/$name.errors" ] || fail "$name wrote on standard error: $(head -n 3 "$scratch/$name.errors")"
}

same() {
    cmp -s "$scratch/gmp.out" "$scratch/$1.out" || fail "$1 gives other digits than GMP's routines"
}

# refused NAME KERNEL [command...]
refused() {
    local name=$1 kernel=$2
    shift 2
    local status=0
    env SARVOLT_KERNEL="$kernel" "$@" < /dev/null > "$scratch/$name.out" 2> "$scratch/$name.err" || status=$?
    [ "$status" -eq 2 ] || fail "$name: status $status, not 2"
    grep -v '^qemu-x86_64: warning' "$scratch/$name.err" > "$scratch/$name.errors" || true
    [ "$(wc -l < "$scratch/$name.errors")" -eq 1 ] || fail "$name: not one line: $(cat "$scratch/$name.errors")"
    grep -q "SARVOLT_KERNEL=$kernel" "$scratch/$name.errors" || fail "$name: the line does not name it"
    [ ! -s "$scratch/$name.out" ] || fail "$name wrote on standard output"
}

run gmp SARVOLT_KERNEL=gmp "$program"
grep -q 'Posicao = 20000000, Num. Fibonacci = ' "$scratch/gmp.out" || fail "no term for 0x1312D00"
checked="gmp"
for kernel in avx512 avx2; do
    flag=$kernel
    [ "$kernel" = avx2 ] || flag=avx512f
    if grep -qw "$flag" /proc/cpuinfo; then
        run "$kernel" SARVOLT_KERNEL=$kernel "$program"
        same "$kernel"
        run "$kernel-one-cpu" SARVOLT_KERNEL=$kernel taskset -c "$cpu" "$program"
        same "$kernel-one-cpu"
        checked+=" $kernel"
    else
        refused "$kernel-native" "$kernel" "$program"
    fi
done
refused unknown sse9 "$program"

run haswell "$qemu" -cpu Haswell "$program"
same haswell
run haswell-one-cpu taskset -c "$cpu" "$qemu" -cpu Haswell "$program"
same haswell-one-cpu
refused haswell-avx512 avx512 "$qemu" -cpu Haswell "$program"
run nehalem "$qemu" -cpu Nehalem "$program"
same nehalem
refused nehalem-avx2 avx2 "$qemu" -cpu Nehalem "$program"
echo "the same digits from $checked natively, and under Haswell and Nehalem; the kernels they lack refused"
