#!/usr/bin/env bash
# Regenerates the benchmark's screens in bench/fixtures/ from real programs:
#   dense.ans      80 x 24, every cell with its own SGR: 16, 256 and 24-bit
#                  colours, bold, dim, reverse, underline, box drawing and
#                  accented letters
#   gcc_log.ans    200 x 60, g++ diagnostics with -fdiagnostics-color=always
#   chart256.ans   the 256-colour palette as background swatches
#   gradient.ans   120 x 40 coloured spaces, a 24-bit gradient
#   ls_color.ans   `ls -l --color=always` of a few system directories
# The fixtures are committed; rerun this only to change them (the compiler
# log and the listing follow the machine they are made on).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/fixtures"
mkdir -p "$out"
export LC_ALL=C.UTF-8

# A small deterministic generator, so that dense.ans is the same every time.
seed=12345
next_rand() {
  seed=$(((seed * 1103515245 + 12345) % 2147483648))
  rand=$((seed / 65536))
}

make_dense() {
  local glyphs=(a b c d e f g h i j k l m n o p q r s t u v w x y z
    A B C D E F G H I J K L M N O P Q R S T U V W X Y Z 0 1 2 3 4 5 6 7 8 9
    '#' '$' '%' '&' '@' '*' '+' '=' '?' '!' '/' '<' '>' '{' '}' '[' ']'
    é è à ü ö ç ñ Å Ø ß É ê
    ─ │ ┌ ┐ └ ┘ ├ ┤ ┬ ┴ ┼ ═ ║ ╔ ╗ ╚ ╝ ░ ▒ ▓ █ ▀ ▄)
  local row col sgr
  for ((row = 0; row < 24; row++)); do
    for ((col = 0; col < 80; col++)); do
      next_rand
      case $((rand % 4)) in
        0) sgr="$((30 + rand / 4 % 8))" ;;
        1) sgr="$((90 + rand / 4 % 8))" ;;
        2) sgr="38;5;$((rand / 4 % 256))" ;;
        3) sgr="38;2;$((rand / 4 % 256));$((rand / 16 % 256));$((rand / 64 % 256))" ;;
      esac
      next_rand
      case $((rand % 5)) in
        0) ;;
        1) sgr+=";$((40 + rand / 5 % 8))" ;;
        2) sgr+=";48;5;$((rand / 5 % 256))" ;;
        3) sgr+=";48;2;$((rand / 5 % 64));$((rand / 7 % 64));$((rand / 11 % 64))" ;;
        4) sgr+=";$((100 + rand / 5 % 8))" ;;
      esac
      next_rand
      if ((rand % 3 == 0)); then sgr+=";1"; fi
      if ((rand / 3 % 7 == 0)); then sgr+=";2"; fi
      if ((rand / 21 % 9 == 0)); then sgr+=";7"; fi
      if ((rand / 189 % 6 == 0)); then sgr+=";4"; fi
      next_rand
      printf '\e[0;%sm%s' "$sgr" "${glyphs[rand % ${#glyphs[@]}]}"
    done
    printf '\e[0m'
    if ((row < 23)); then printf '\n'; fi
  done
}

# A C++ file with many kinds of mistakes, for a long coloured build log.
make_gcc_log() {
  local dir
  dir=$(mktemp -d)
  cat >"$dir/inventory.cpp" <<'EOF'
#include <map>
#include <string>
#include <vector>
#include <memory>
#include <algorithm>

namespace shop {

struct Item {
    std::string name;
    int count;
    double price;
};

template <typename Key, typename Value>
class Inventory {
public:
    void add(const Key &key, Value value) { items_[key].push_back(value); }
    const std::vector<Value> &find(const Key &key) const { return items_.at(key); }
    int total() const {
        int sum = 0;
        for (auto &[key, values] : items_)
            for (unsigned i = 0; i < values.size(); i++) sum += values[i].count;
        return sum;
    }

private:
    std::map<Key, std::vector<Value>> items_;
};

int unused_helper(int a, int b) { int c; return a; }

double average(const std::vector<Item> &items) {
    double sum = 0;
    for (int i = 0; i < items.size(); i++) sum += items[i].price;
    if (items.size() = 0) return 0;
    return sum / items.size();
}

void report(Inventory<std::string, Item> &inv) {
    std::map<std::string, std::vector<std::unique_ptr<Item>>> copies;
    auto again = copies;
    std::vector<Item> list = inv.find(42);
    std::sort(list.begin(), list.end());
    inv.add("apples", 3);
    printf("%s\n", list.size());
    undeclared_function(list);
}

}  // namespace shop

int main(int argc, char **argv) {
    shop::Inventory<std::string, shop::Item> inv;
    inv.add("pears", shop::Item{"pears", 4, 1.5});
    shop::report(inv);
    return shop::average(inv.find("pears")) > 1 ? "yes" : 0;
}
EOF
  (cd "$dir" && g++ -std=c++17 -Wall -Wextra -fsyntax-only -fdiagnostics-color=always \
    inventory.cpp 2>&1 || true) | head -n 60
  rm -rf "$dir"
}

make_chart256() {
  local i row col n fg
  printf 'System colours:\n'
  for ((i = 0; i < 16; i++)); do printf '\e[48;5;%dm  %3d  ' "$i" "$i"; if ((i == 7)); then printf '\e[0m\n'; fi; done
  printf '\e[0m\n\nColour cube, 6 x 6 x 6:\n'
  for ((row = 0; row < 12; row++)); do
    for ((col = 0; col < 18; col++)); do
      n=$((16 + (row / 6) * 108 + (row % 6) * 6 + (col / 6) * 36 + col % 6))
      # dark text on the swatches whose green is bright, light text on the rest
      if (((n - 16) / 6 % 6 >= 3)); then fg=16; else fg=231; fi
      printf '\e[38;5;%d;48;5;%dm %3d ' "$fg" "$n" "$n"
    done
    printf '\e[0m\n'
  done
  printf '\nGrayscale ramp:\n'
  for ((i = 232; i < 256; i++)); do printf '\e[38;5;%dm\e[48;5;%dm %3d ' $((i < 244 ? 255 : 232)) "$i" "$i"; if ((i == 243)); then printf '\e[0m\n'; fi; done
  printf '\e[0m\n'
}

make_gradient() {
  local row col r g b
  for ((row = 0; row < 40; row++)); do
    for ((col = 0; col < 120; col++)); do
      r=$((col * 255 / 119))
      g=$((row * 255 / 39))
      b=$(((119 - col) * 255 / 119 / 2 + row * 3))
      printf '\e[48;2;%d;%d;%dm ' "$r" "$g" "$b"
    done
    printf '\e[0m'
    if ((row < 39)); then printf '\n'; fi
  done
}

make_ls() {
  printf '$ ls -l --color=always /usr/lib/x86_64-linux-gnu | head -n 40\n'
  ls -l --color=always /usr/lib/x86_64-linux-gnu | head -n 40
}

make_dense >"$out/dense.ans"
make_gcc_log >"$out/gcc_log.ans"
make_chart256 >"$out/chart256.ans"
make_gradient >"$out/gradient.ans"
make_ls >"$out/ls_color.ans"
