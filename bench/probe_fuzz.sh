#!/usr/bin/env bash
# Fuzzes the audio file probe: seeds made by ffmpeg (one short tagged clip
# per format, some with a picture) are mutated by zzuf used as a filter
# (`zzuf -s N -r R < seed > case`: its preload would clash with
# AddressSanitizer, so the probe never runs under zzuf), then probed by
# bench/probe_fuzz/probe_cases built with -fsanitize=address,undefined in a
# build folder of its own. Prints the seed of every case that crashed,
# produced a sanitizer report or ran past the time limit, and exits 1 if
# there was any.
#
#   bench/probe_fuzz.sh [--build DIR] [--cases N] [--ratio R] [--timeout S] [--first-seed N] [--keep DIR]
#
# Defaults: build-asan beside the sources, 400 cases per seed file, ratio
# 0.004, 10 s a case, first zzuf seed 1. --keep keeps every failing case
# (and its report) in DIR.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$src/build-asan"
cases=400
ratio=0.004
limit=10
first=1
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --cases) cases="$2"; shift 2 ;;
    --ratio) ratio="$2"; shift 2 ;;
    --timeout) limit="$2"; shift 2 ;;
    --first-seed) first="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "probe_fuzz: unknown argument $1" >&2; exit 2 ;;
  esac
done
for tool in zzuf ffmpeg cmake ninja; do
  command -v "$tool" >/dev/null || { echo "probe_fuzz: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done

cmake -S "$src/bench/probe_fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j"${PROBE_FUZZ_JOBS:-4}" probe_cases >/dev/null
probe="$build/probe_cases"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seeds="$work/seeds"
mkdir -p "$seeds" "$work/cases"
ffmpeg -v error -y -f lavfi -i color=c=teal:s=32x32 -frames:v 1 "$seeds/cover.png"
clip=(-f lavfi -i sine=frequency=440:duration=0.2)
tags=(-metadata title=Fuzz -metadata artist=Seed -metadata album=Zzuf -metadata track=3/9 -metadata date=2020)
ffmpeg -v error -y "${clip[@]}" "${tags[@]}" -c:a flac "$seeds/s.flac"
ffmpeg -v error -y "${clip[@]}" -i "$seeds/cover.png" -map 0 -map 1 -disposition:v attached_pic "${tags[@]}" \
  -c:a flac -c:v png "$seeds/pic.flac"
ffmpeg -v error -y "${clip[@]}" -i "$seeds/cover.png" -map 0 -map 1 -disposition:v attached_pic "${tags[@]}" \
  -c:a libmp3lame -b:a 64k -c:v png -id3v2_version 3 "$seeds/s.mp3"
ffmpeg -v error -y "${clip[@]}" "${tags[@]}" -c:a libmp3lame -b:a 64k -id3v2_version 4 "$seeds/v24.mp3"
ffmpeg -v error -y "${clip[@]}" "${tags[@]}" -c:a aac -b:a 64k "$seeds/s.m4a"
ffmpeg -v error -y "${clip[@]}" "${tags[@]}" -c:a alac "$seeds/alac.m4a"
ffmpeg -v error -y "${clip[@]}" "${tags[@]}" -c:a libvorbis "$seeds/s.ogg"
ffmpeg -v error -y "${clip[@]}" "${tags[@]}" -c:a libopus -b:a 32k "$seeds/s.opus"
ffmpeg -v error -y "${clip[@]}" "${tags[@]}" -c:a pcm_s16le -ar 8000 "$seeds/s.wav"
ffmpeg -v error -y "${clip[@]}" "${tags[@]}" -c:a pcm_s16be -ar 8000 -write_id3v2 1 "$seeds/s.aiff"
ffmpeg -v error -y "${clip[@]}" -c:a aac -b:a 64k -f adts "$seeds/s.aac"

# Probes the listed cases in one process; on any failure each case of the
# list is probed alone to find the ones at fault. Appends them to $bad.
bad="$work/bad"
: > "$bad"
probe_alone() {
  local case="$1" out rc=0
  out="$(ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    timeout -k 2 "$limit" "$probe" "$case" 2>&1)" || rc=$?
  if [ "$rc" -eq 0 ] && ! grep -q -e 'runtime error:' -e 'ERROR: AddressSanitizer' <<<"$out"; then return 0; fi
  local why="crash (exit $rc)"
  [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && why="hang (over ${limit} s)"
  grep -q 'ERROR: AddressSanitizer' <<<"$out" && why="AddressSanitizer report"
  grep -q 'runtime error:' <<<"$out" && why="UBSan report"
  echo "$case	$why" >> "$bad"
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$case" "$keep/"
    printf '%s\n' "$out" > "$keep/$(basename "$case").txt"
  fi
}
probe_list() {
  local rc=0 out
  out="$(ASAN_OPTIONS=detect_leaks=0 timeout -k 2 "$((limit * $#))" "$probe" "$@" 2>&1)" || rc=$?
  if [ "$rc" -ne 0 ] || grep -q -e 'runtime error:' -e 'ERROR: AddressSanitizer' <<<"$out"; then
    for c in "$@"; do probe_alone "$c"; done
  fi
}

total=0
start=$(date +%s)
for seed_file in "$seeds"/s.* "$seeds"/pic.flac "$seeds"/v24.mp3 "$seeds"/alac.m4a; do
  name="$(basename "$seed_file")"
  list=()
  for ((n = first; n < first + cases; n++)); do
    # The zzuf seed is in the case's name, so a failure names its seed.
    c="$work/cases/$n-$name"
    zzuf -s "$n" -r "$ratio" < "$seed_file" > "$c"
    list+=("$c")
    if [ "${#list[@]}" -ge 50 ]; then probe_list "${list[@]}"; rm -f "${list[@]}"; list=(); fi
    total=$((total + 1))
  done
  [ "${#list[@]}" -gt 0 ] && { probe_list "${list[@]}"; rm -f "${list[@]}"; }
done

elapsed=$(( $(date +%s) - start ))
if [ -s "$bad" ]; then
  echo "probe_fuzz: $(wc -l < "$bad") of $total cases failed (zzuf -r $ratio, ${elapsed} s):"
  while IFS=$'\t' read -r c why; do
    base="$(basename "$c")"
    echo "  zzuf -s ${base%%-*} -r $ratio < seed ${base#*-}: $why"
  done < "$bad"
  exit 1
fi
echo "probe_fuzz: $total cases clean (zzuf -r $ratio, seeds ${first}–$((first + cases - 1)), ${elapsed} s)"
