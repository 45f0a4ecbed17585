#!/usr/bin/env bash
# What a user installs: the staging install, the manual page and the Debian
# package, each checked by running or rendering what it holds.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The dialogue for 10 and 20, then zero; the pause and the clear do nothing
# with no controlling terminal, which setsid leaves the program without.
prompt=$'\nDigite ZERO para SAIR OU\nDigite a posicao na serie de Fibo: '
expected="${prompt}"$'\nPosicao = 10, Num. Fibonacci = 55'"${prompt}"$'\nPosicao = 20, Num. Fibonacci = 6765'"${prompt}"
check_dialogue() {
    local program=$1
    printf '10\n20\n0\n' | setsid -w "$program" > "$scratch/out" 2> "$scratch/err" || fail "$program exited with $?"
    [ "$(cat "$scratch/out"; echo .)" = "${expected}." ] || fail "$program: unexpected output: $(cat -A "$scratch/out")"
    [ ! -s "$scratch/err" ] || fail "$program wrote to stderr: $(cat "$scratch/err")"
}

# Any warning from the man macros or from man itself fails.
check_page() {
    local page=$1
    groff -man -ww -z "$page" 2> "$scratch/warnings" || fail "groff failed on $page"
    [ ! -s "$scratch/warnings" ] || fail "groff: $(cat "$scratch/warnings")"
    MANWIDTH=80 man --warnings -l "$page" > /dev/null 2> "$scratch/warnings" || fail "man failed on $page"
    [ ! -s "$scratch/warnings" ] || fail "man: $(cat "$scratch/warnings")"
}

echo "--- cmake --install into a staging prefix"
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./bin/sarvolt ./share/man/man1/sarvolt.1 " ] || fail "installed: $installed"
check_dialogue "$scratch/prefix/bin/sarvolt"
check_page "$scratch/prefix/share/man/man1/sarvolt.1"

echo "--- cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" > /dev/null
packages=("$scratch"/package/sarvolt_*_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no single sarvolt_<version>_<arch>.deb"
deb=${packages[0]}
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/sarvolt$' <<< "$contents" || fail "the package lacks usr/bin/sarvolt"
grep -q ' \./usr/share/man/man1/sarvolt\.1\.gz$' <<< "$contents" || fail "the package lacks the compressed page"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libgmp10' <<< "$depends" || fail "Depends names no GMP library: $depends"
for field in Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
dpkg-deb -x "$deb" "$scratch/root"
check_dialogue "$scratch/root/usr/bin/sarvolt"
gunzip -c "$scratch/root/usr/share/man/man1/sarvolt.1.gz" > "$scratch/packaged.1"
check_page "$scratch/packaged.1"
echo "all install checks passed"
