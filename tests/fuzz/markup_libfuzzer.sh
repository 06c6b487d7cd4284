#!/usr/bin/env bash
# Builds the libFuzzer target of the markup parsers with clang, under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs it over a corpus
# seeded from the edge-case inputs, the W3C XML suite and the documents of
# tests/fuzz/markup-seeds.
#
#   markup_libfuzzer.sh BUILD_DIR [XMLCONF_DIR] [-- libFuzzer options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?build directory}
shift
xmlconf=""
if (($#)) && [ "$1" != "--" ]; then xmlconf=$1; shift; fi
[ "${1:-}" = "--" ] && shift
mkdir -p "$out/obj" "$out/corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I"$root" -I"$root/include")
# An object is remade when its source or any header is newer than it.
newest_header=$(cd "$root" && ls -t markup/kernel/*.h markup/sgmldecl/*.h system/*.h include/*.h | head -1)
objs=()
for src in $(cd "$root" && ls markup/kernel/*.cpp markup/sgmldecl/*.cpp system/*.cpp | grep -v '_test\.cpp$'); do
  obj="$out/obj/${src//\//_}.o"
  if [ ! -f "$obj" ] || [ "$root/$src" -nt "$obj" ] || [ "$root/$newest_header" -nt "$obj" ]; then
    clang++ "${flags[@]}" -c "$root/$src" -o "$obj" &
    while (($(jobs -r | wc -l) >= ${FUZZ_JOBS:-4})); do wait -n; done
  fi
  objs+=("$obj")
done
wait
clang++ "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/markup_libfuzzer.cpp" "${objs[@]}" \
  -ldl -lpthread -o "$out/markup_libfuzzer"
if [ -z "$(ls -A "$out/corpus")" ]; then
  i=0
  for f in /work/shared/testdata/sgml-edge/*.sgml; do
    { printf '\x00'; cat "$f"; } > "$out/corpus/s$((i++))"
    { printf '\x44'; cat "$f"; } > "$out/corpus/s$((i++))"
  done
  for f in /work/shared/testdata/sgml-edge/*.xml; do
    { printf '\x01'; cat "$f"; } > "$out/corpus/x$((i++))"
    { printf '\x02'; cat "$f"; } > "$out/corpus/x$((i++))"
  done
  if [ -n "$xmlconf" ]; then
    for f in $(find "$xmlconf" -name '*.xml' | sort | head -1500); do
      { printf "\\x$(printf %02x $(( ((i * 37) & 0xfc) | (1 + (i & 1)) )))"; head -c 8192 "$f"; } > "$out/corpus/w$((i++))"
    done
  fi
fi
# The documents that once made a parser fail join the corpus in every run,
# parsed as SGML with the default and with 17-byte memory blocks.
for f in "$root"/tests/fuzz/markup-seeds/*.sgml; do
  name=$(basename "$f" .sgml)
  [ -f "$out/corpus/found-$name" ] || { printf '\x00'; cat "$f"; } > "$out/corpus/found-$name"
  [ -f "$out/corpus/found-$name-17" ] || { printf '\x40'; cat "$f"; } > "$out/corpus/found-$name-17"
done
exec "$out/markup_libfuzzer" -max_len=65536 -timeout=20 -rss_limit_mb=4096 "$out/corpus" "$@"
