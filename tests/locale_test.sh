#!/usr/bin/env bash
# The command line in the user's language: every message in Portuguese
# under a Portuguese locale and in English under C, with the same exit
# statuses; the dialogue the same bytes under every locale.
# Usage: locale_test.sh PROGRAM
set -euo pipefail
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The locales, made here from the sources of Debian's locales package, so
# that the machine's own are neither needed nor changed.
export LOCPATH="$scratch/locales"
mkdir -p "$LOCPATH"
for locale in pt_BR pt_PT; do
    localedef -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8" 2> "$scratch/localedef" ||
        fail "localedef $locale: $(cat "$scratch/localedef")"
done
unset LANG LANGUAGE LC_ALL LC_MESSAGES LC_CTYPE LC_NUMERIC

# runs ENVIRONMENT... -- ARGUMENTS...: the program's output, errors and status.
runs() {
    local environment=()
    while [ "$1" != -- ]; do
        environment+=("$1")
        shift
    done
    shift
    local status=0
    printf '10\n0\n' | setsid -w env "${environment[@]}" "$program" "$@" > "$scratch/out" 2> "$scratch/err" ||
        status=$?
    echo "$status" > "$scratch/status"
}

# expect WHAT STATUS FILE TEXT: the run ended with STATUS and FILE begins with TEXT.
expect() {
    [ "$(cat "$scratch/status")" = "$2" ] || fail "$1: status $(cat "$scratch/status"), not $2"
    [[ "$(cat "$scratch/$3")" == "$4"* ]] || fail "$1: $3 is $(head -c 300 "$scratch/$3"), not $4..."
}

for portuguese in LC_ALL=pt_BR.UTF-8 LC_ALL=pt_PT.UTF-8 LANG=pt_BR.UTF-8 "LC_MESSAGES=pt_BR.UTF-8 LC_CTYPE=pt_BR.UTF-8"; do
    read -r -a settings <<< "$portuguese"
    runs "${settings[@]}" -- --help
    expect "$portuguese --help" 0 out "Uso: sarvolt [OPÇÃO]"
    runs "${settings[@]}" -- --version
    expect "$portuguese --version" 0 out "sarvolt "
    grep -q '^Licença: GPL-3.0-or-later' "$scratch/out" || fail "$portuguese --version: $(cat "$scratch/out")"
    runs "${settings[@]}" -- --bogus
    expect "$portuguese --bogus" 2 err "sarvolt: opção não reconhecida '--bogus'; experimente 'sarvolt --help'"
    runs "${settings[@]}" -- 100
    expect "$portuguese 100" 2 err "sarvolt: operando excedente '100'; experimente 'sarvolt --help'"
    runs "${settings[@]}" SARVOLT_KERNEL=none -- 
    expect "$portuguese SARVOLT_KERNEL" 2 err "sarvolt: SARVOLT_KERNEL=none: não é um kernel que esta CPU executa"
    status=0
    setsid -w env "${settings[@]}" "$program" --help > /dev/full 2> "$scratch/err" || status=$?
    [ "$status" = 1 ] || fail "$portuguese --help > /dev/full: status $status"
    [[ "$(cat "$scratch/err")" == "sarvolt: saída padrão: "* ]] || fail "$portuguese /dev/full: $(cat "$scratch/err")"
done

# English wherever there is no catalog, or no locale at all; LANGUAGE is
# gettext's only under a locale other than C.
for english in LC_ALL=C LC_ALL=POSIX LANG=C.UTF-8 "LC_ALL=C LANGUAGE=pt" LC_ALL=de_DE.UTF-8; do
    read -r -a settings <<< "$english"
    runs "${settings[@]}" -- --help
    expect "$english --help" 0 out "Usage: sarvolt [OPTION]"
    runs "${settings[@]}" -- --bogus
    expect "$english --bogus" 2 err "sarvolt: unrecognized option '--bogus'; try 'sarvolt --help'"
    runs "${settings[@]}" SARVOLT_KERNEL=none --
    expect "$english SARVOLT_KERNEL" 2 err "sarvolt: SARVOLT_KERNEL=none: not a kernel this CPU runs"
done
runs LC_ALL=pt_BR.UTF-8 LANGUAGE=en -- --help
expect "LANGUAGE=en over pt_BR" 0 out "Usage: sarvolt [OPTION]"

# The dialogue: the same bytes everywhere, with positions read the same way
# (a decimal comma or a thousands' separator would change them).
positions='10\n0x1A\n1,5\n'
printf "$positions" | setsid -w env LC_ALL=C "$program" > "$scratch/dialogue.C"
grep -q 'Posicao = 26, Num. Fibonacci = 121393' "$scratch/dialogue.C" || fail "no term for 0x1A: $(cat "$scratch/dialogue.C")"
for locale in "LC_ALL=pt_BR.UTF-8" "LC_ALL=pt_PT.UTF-8" "LANG=pt_BR.UTF-8 LANGUAGE=pt_BR" "LC_NUMERIC=pt_BR.UTF-8 LC_CTYPE=pt_PT.UTF-8"; do
    read -r -a settings <<< "$locale"
    printf "$positions" | setsid -w env "${settings[@]}" "$program" > "$scratch/dialogue" 2> "$scratch/err"
    cmp -s "$scratch/dialogue.C" "$scratch/dialogue" || fail "$locale: the dialogue differs: $(cat -A "$scratch/dialogue" | head -n 5)"
    [ ! -s "$scratch/err" ] || fail "$locale: $(cat "$scratch/err")"
done
echo "messages in Portuguese and English, and the same dialogue under five locales"
