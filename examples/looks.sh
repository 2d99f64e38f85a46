#!/bin/sh
# A short coloured session for the README's pictures of the looks and
# themes: prompt, a build's output, the 16 colours.
e=$(printf '\033')
printf '%s[1;32m~/cellshot%s[0m %s[1;34m$%s[0m make test\n' "$e" "$e" "$e" "$e"
printf '%s[2m[1/3]%s[0m Building CXX object %s[36msrc/window.cpp%s[0m\n' "$e" "$e" "$e" "$e"
printf '%s[1;35mwarning:%s[0m unused variable %s[1m'"'"'k'"'"'%s[0m\n' "$e" "$e" "$e" "$e"
printf '%s[32m100%% tests passed%s[0m, 0 tests failed out of 239\n' "$e" "$e"
for i in 0 1 2 3 4 5 6 7; do printf '%s[4%dm  ' "$e" "$i"; done; printf '%s[0m\n' "$e"
for i in 0 1 2 3 4 5 6 7; do printf '%s[10%dm  ' "$e" "$i"; done; printf '%s[0m\n' "$e"
printf '%s[1;32m~/cellshot%s[0m %s[1;34m$%s[0m ' "$e" "$e" "$e" "$e"
