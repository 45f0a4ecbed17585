#!/usr/bin/env bash
# A program that drives the dialogue through pipes and answers each prompt
# only once it has it: every prompt must reach it before the dialogue waits
# for the next position, or both would wait for ever.
# Usage: coprocess_test.sh PROGRAM
set -euo pipefail
program=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

coproc dialogue { setsid -w "$program" 2>&1; }
prompt='Digite a posicao na serie de Fibo: '

# Reads the coprocess's output until the prompt, for at most 10 seconds.
wait_for_prompt() {
    local seen='' chunk
    while [[ "$seen" != *"$prompt" ]]; do
        IFS= read -r -d '' -t 10 -n 1 chunk <&"${dialogue[0]}" || fail "no prompt after: $(printf '%q' "$seen")"
        seen+=$chunk
    done
    printf '%s' "$seen"
}

expected=(0 1 1 2 3 5 8 13 21 34 55)
for position in 1 2 3 4 5 6 7 8 9 10; do
    screen=$(wait_for_prompt)
    if [ "$position" -gt 1 ]; then
        grep -q "Posicao = $((position - 1)), Num. Fibonacci = ${expected[position - 1]}" <<< "$screen" ||
            fail "no result for position $((position - 1)) before the prompt: $(printf '%q' "$screen")"
    fi
    printf '%s\n' "$position" >&"${dialogue[1]}"
done
wait_for_prompt > /dev/null
printf '0\n' >&"${dialogue[1]}"
exec {dialogue[1]}>&-
wait "$dialogue_PID" || fail "the program ended with status $?"
echo "10 positions, each answered after its prompt"
