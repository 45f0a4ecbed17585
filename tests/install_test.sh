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

# A Portuguese locale of our own (Debian's locales package has its source):
# the program speaks Portuguese under it wherever it is installed.
export LOCPATH="$scratch/locales"
mkdir -p "$LOCPATH"
localedef -i pt_BR -f UTF-8 "$LOCPATH/pt_BR.UTF-8" 2> /dev/null || fail "localedef pt_BR failed"
check_messages() {
    local program=$1
    LC_ALL=pt_BR.UTF-8 "$program" --help | head -n 1 | grep -qx 'Uso: sarvolt \[OPÇÃO\]' ||
        fail "$program: no Portuguese help: $(LC_ALL=pt_BR.UTF-8 "$program" --help | head -n 1)"
    LC_ALL=C "$program" --help | head -n 1 | grep -qx 'Usage: sarvolt \[OPTION\]' || fail "$program: no English help"
}

# Any warning from the man macros or from man itself fails.
check_page() {
    local page=$1
    groff -k -man -ww -z "$page" 2> "$scratch/warnings" || fail "groff failed on $page"
    [ ! -s "$scratch/warnings" ] || fail "groff: $(cat "$scratch/warnings")"
    MANWIDTH=80 man --warnings -l "$page" > /dev/null 2> "$scratch/warnings" || fail "man failed on $page"
    [ ! -s "$scratch/warnings" ] || fail "man: $(cat "$scratch/warnings")"
}

echo "--- cmake --install into a staging prefix"
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort | tr '\n' ' ')
expected_files="./bin/sarvolt ./share/doc/sarvolt/changelog ./share/doc/sarvolt/copyright"
expected_files+=" ./share/lintian/overrides/sarvolt ./share/locale/pt/LC_MESSAGES/sarvolt.mo"
expected_files+=" ./share/locale/pt_BR/LC_MESSAGES/sarvolt.mo ./share/man/man1/sarvolt.1"
expected_files+=" ./share/man/pt/man1/sarvolt.1 "
[ "$installed" = "$expected_files" ] || fail "installed: $installed"
check_dialogue "$scratch/prefix/bin/sarvolt"
check_messages "$scratch/prefix/bin/sarvolt"
check_page "$scratch/prefix/share/man/man1/sarvolt.1"
check_page "$scratch/prefix/share/man/pt/man1/sarvolt.1"
# The manual pages' headers name the version the program reports.
version=$("$scratch/prefix/bin/sarvolt" --version | head -n 1)
for page in man1/sarvolt.1 pt/man1/sarvolt.1; do
    grep -q "^\.TH SARVOLT 1 [0-9-]* \"$version\" " "$scratch/prefix/share/man/$page" ||
        fail "the manual page $page's .TH does not name \"$version\""
done

echo "--- cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" > /dev/null
packages=("$scratch"/package/sarvolt_*_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no single sarvolt_<version>_<arch>.deb"
deb=${packages[0]}
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/sarvolt$' <<< "$contents" || fail "the package lacks usr/bin/sarvolt"
for file in usr/share/man/man1/sarvolt.1.gz usr/share/man/pt/man1/sarvolt.1.gz usr/share/doc/sarvolt/copyright \
    usr/share/doc/sarvolt/changelog.gz usr/share/locale/pt_BR/LC_MESSAGES/sarvolt.mo \
    usr/share/locale/pt/LC_MESSAGES/sarvolt.mo; do
    grep -q " \./${file//./\\.}\$" <<< "$contents" || fail "the package lacks $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libgmp10' <<< "$depends" || fail "Depends names no GMP library: $depends"
# The library the program loads itself, which dpkg-shlibdeps cannot see;
# and FLINT no more.
grep -q 'libtinfo' <<< "$depends" || fail "Depends names no libtinfo package: $depends"
! grep -q 'flint' <<< "$depends" || fail "Depends still names FLINT: $depends"
for field in Maintainer Section Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
# Debian's own checker: no error, no warning, and (with -I) no hardening tag
# or any other information.
lintian -I --tag-display-limit 0 "$deb" > "$scratch/lintian" 2> "$scratch/lintian-errors" ||
    fail "lintian failed: $(cat "$scratch/lintian" "$scratch/lintian-errors")"
! grep -E '^[EWI]: ' "$scratch/lintian" || fail "lintian found the tags above"
dpkg-deb -x "$deb" "$scratch/root"
check_dialogue "$scratch/root/usr/bin/sarvolt"
check_messages "$scratch/root/usr/bin/sarvolt"
gunzip -c "$scratch/root/usr/share/man/man1/sarvolt.1.gz" > "$scratch/packaged.1"
check_page "$scratch/packaged.1"
gunzip -c "$scratch/root/usr/share/man/pt/man1/sarvolt.1.gz" > "$scratch/packaged.pt.1"
check_page "$scratch/packaged.pt.1"
echo "all install checks passed"
