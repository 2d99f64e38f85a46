#!/bin/sh
# A short build for the gallery's animation (README.md): recorded with
# asciinema on an 80 x 12 terminal into examples/recording.cast.
printf '\033[1;32m$\033[0m make -j4\n'
sleep 0.4
for f in vt screen render png apng webp; do
  printf '\033[32m  CXX\033[0m  src/%s.cpp\n' "$f"
  for n in 1 2 3 4 5; do
    printf '\r\033[36m[%-20s]\033[0m %3d%%' "$(printf '%*s' $((n * 4)) '' | tr ' ' '#')" $((n * 20))
    sleep 0.06
  done
  printf '\r\033[K'
done
printf '\033[33mwarning:\033[0m src/webp.cpp: 1 unused variable\n'
sleep 0.4
printf '\033[1;32m  LD\033[0m   libcellshot.so \033[2m(6 objects)\033[0m\n'
sleep 0.3
printf '\033[1;32m$\033[0m \033[7m \033[0m'
sleep 0.8
