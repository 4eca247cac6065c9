#!/usr/bin/env bash
# Plays the same H.264 test files in lumapane-demo, mpv and ffplay, under one
# Xvfb server with Mesa's software renderer, at the same window size, the
# players interleaved, and prints per file and player: the frames on screen,
# the frames dropped, the CPU time (user+sys), the CPU time per frame on
# screen, the peak resident memory and the buffer swaps seen.
#
#   usage: scripts/compare-players.sh [BUILD_DIR]      (or: make compare)
#   ROUNDS=3 PLAYERS="lumapane mpv ffplay" FILES="1280x720@30 ..." to change
#   what is played; the test files are kept in BUILD_DIR/compare. The player
#   lumapane is BUILD_DIR's demo; lumapane-qt5 and lumapane-qt6 are the demos
#   of the Qt 5 and the Qt 6 build ($QT5_BUILD, default build, and
#   $QT6_BUILD, default build-qt6), so that both play in one run (make
#   compare QT=6 plays lumapane-qt6 lumapane-qt6-native lumapane-qt5 mpv
#   ffplay). lumapane-qt6 draws composed (the widget's default on Qt 6),
#   lumapane-qt6-native in a native window of its own (--presentation=native).
#   HOG=N runs N busy loops beside the players for the whole run (default 0),
#   as a busy machine would.
#   CORES="2 8" plays everything again on each of those core counts: each
#   player is pinned to the first N cores (taskset -c 0-(N-1)) and Mesa's
#   llvmpipe is given N threads (LP_NUM_THREADS), as on a machine of N cores;
#   "all" (the default) pins nothing. The table has a row per core count.
#   TABLE_ONLY=1 prints the table of the last run again, without playing.
#   A FILES entry WxH@FPS is 10 s of testsrc2 in libx264 (8-bit SDR);
#   WxH@FPS:hdr10 the same picture in HDR10 (PQ, BT.2020, 10-bit libx265,
#   mastering display and MaxCLL of 1000 nits), made with zscale, which
#   every player tone-maps for the screen.
#
# What "on screen" means for each player:
#   lumapane  the demo's --stats "shown": frames that a paint of the widget
#             uploaded (a frame replaced before any paint counts as
#             overwritten, not shown)
#   mpv       frames in the file minus mpv's frame-drop-count and
#             decoder-frame-drop-count, read at the end of the file by
#             scripts/compare/mpv-counts.lua
#   ffplay    frames in the file minus the frame drops of its status line
# The swap column counts glXSwapBuffers/eglSwapBuffers calls with an
# LD_PRELOAD counter (scripts/compare/swapcount.c), as a cross-check; "-"
# where the player's swaps cannot be seen that way (SDL's, in ffplay).
#
# Installs what is missing (mpv, GNU time, Xvfb, ffmpeg) with apt-get when
# run as root. Neither the build nor the tests need any of this.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${ROUNDS:-3}
players=${PLAYERS:-lumapane mpv ffplay}
files=${FILES:-1280x720@30 1920x1080@30 1920x1080@60 3840x2160@30 7680x4320@30 3840x2160@30:hdr10}
seconds=10
cores_list=${CORES:-all}
for cores in $cores_list; do
  if [ "$cores" != all ] && ! [ "$cores" -ge 1 ] 2>/dev/null; then
    echo "compare-players: CORES takes core counts or all, not '$cores'" >&2
    exit 2
  fi
  if [ "$cores" != all ] && [ "$cores" -gt "$(nproc)" ]; then
    echo "compare-players: CORES=$cores, but this machine has $(nproc)" >&2
    exit 2
  fi
done
work="$build/compare"
demo="$build/examples/lumapane-demo"

qt5_demo="$(cd "$root" && realpath -m "${QT5_BUILD:-build}")/examples/lumapane-demo"
qt6_demo="$(cd "$root" && realpath -m "${QT6_BUILD:-build-qt6}")/examples/lumapane-demo"
for player in $players; do
  case $player in
    lumapane) need=$demo ;;
    lumapane-qt5) need=$qt5_demo ;;
    lumapane-qt6 | lumapane-qt6-native) need=$qt6_demo ;;
    *) continue ;;
  esac
  if [ ! -x "$need" ]; then
    echo "compare-players: $need is missing; build first (make build, make build QT=6)" >&2
    exit 1
  fi
done

# ---- tools ----
needed=()
command -v ffmpeg >/dev/null || needed+=(ffmpeg)
command -v Xvfb >/dev/null || needed+=(xvfb)
[ -x /usr/bin/time ] || needed+=(time)
command -v cc >/dev/null || needed+=(gcc libc6-dev)
case " $players " in *" mpv "*) command -v mpv >/dev/null || needed+=(mpv) ;; esac
if [ ${#needed[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "compare-players: needs ${needed[*]}; as root: apt-get install -y ${needed[*]}" >&2
    exit 1
  fi
  echo "Installing: ${needed[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${needed[@]}" >/dev/null
fi

mkdir -p "$work/runs"
cc -shared -fPIC -O2 -o "$work/swapcount.so" "$root/scripts/compare/swapcount.c" -ldl

# ---- the test files: 10 s of testsrc2, libx264 with its defaults ----
# A spec is WxH@FPS, with :KIND after it for other than SDR H.264.
rate_of() {
  local rate=${1#*@}
  echo "${rate%%:*}"
}
kind_of() { case $1 in *:*) echo "${1##*:}" ;; *) echo sdr ;; esac; }
file_for() {
  local kind suffix=
  kind=$(kind_of "$1")
  [ "$kind" = sdr ] || suffix="-$kind"
  echo "$work/testsrc2-${1%@*}-$(rate_of "$1")$suffix.mp4"
}
for spec in $files; do
  out=$(file_for "$spec")
  if [ ! -s "$out" ]; then
    echo "Making $(basename "$out")"
    source="testsrc2=size=${spec%@*}:rate=$(rate_of "$spec")"
    case $(kind_of "$spec") in
      sdr)
        ffmpeg -v error -y -f lavfi -i "$source" -t "$seconds" -c:v libx264 -pix_fmt yuv420p "$out.part.mp4"
        ;;
      hdr10)
        # testsrc2's white at 1000 nits, the metadata saying so.
        ffmpeg -v error -y -f lavfi -i "$source" -t "$seconds" \
          -vf "format=gbrp,zscale=tin=bt709:pin=bt709:min=gbr:rin=full:t=smpte2084:p=bt2020:m=bt2020nc:r=limited:npl=1000,format=yuv420p10le" \
          -c:v libx265 -preset ultrafast -x265-params "log-level=error:hdr10=1:repeat-headers=1:max-cll=1000,400:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)" \
          -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "$out.part.mp4"
        ;;
      *)
        echo "compare-players: unknown kind of file in '$spec' (sdr, hdr10)" >&2
        exit 2
        ;;
    esac
    mv "$out.part.mp4" "$out"
  fi
done

# The window the demo gives a picture when it stops by itself (--stats): its
# native size, at most 1920x1000. The other players get the same.
window_for() {
  local w=${1%x*} h=${1#*x}
  [ "$w" -gt 1920 ] && w=1920
  [ "$h" -gt 1000 ] && h=1000
  echo "${w}x${h}"
}
frames_in() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# ---- one X server for every run ----
export LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb SDL_VIDEODRIVER=x11
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
for _ in $(seq 50); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
exec 3>&-
if [ ! -s "$work/display" ]; then
  echo "compare-players: Xvfb did not start (see $work/xvfb.log)" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

# run_one ROUND SPEC PLAYER CORES: plays one file once and appends one line
# to results.tsv: round spec player on_screen dropped cpu_s wall_s rss_mb
# swaps cores
run_one() {
  local round=$1 spec=$2 player=$3 cores=$4
  local file size total base timing swapfile
  file=$(file_for "$spec")
  size=$(window_for "${spec%@*}")
  total=${totals[$spec]}
  base="$work/runs/$round-${spec//[@:]/-}-$player-$cores"
  timing="$base.time"
  swapfile="$base.swaps"
  rm -f "$timing" "$swapfile" "$base.counts"
  local -a command
  case $player in
    lumapane) command=("$demo" "$file" --stats) ;;
    lumapane-qt5) command=("$qt5_demo" "$file" --stats) ;;
    lumapane-qt6) command=("$qt6_demo" "$file" --stats) ;;
    lumapane-qt6-native) command=("$qt6_demo" "$file" --stats --presentation=native) ;;
    mpv)
      command=(mpv --vo=gpu --gpu-api=opengl --gpu-context=x11egl --gpu-sw --hwdec=no --no-audio
        --geometry="$size+0+0" --no-osc --osd-level=0 --no-input-default-bindings --keep-open=no
        --no-config --quiet --script="$root/scripts/compare/mpv-counts.lua" --script-opts="counts-file=$base.counts"
        "$file")
      ;;
    ffplay) command=(ffplay -hide_banner -autoexit -an -x "${size%x*}" -y "${size#*x}" -left 0 -top 0 "$file") ;;
    *)
      echo "compare-players: unknown player $player" >&2
      exit 2
      ;;
  esac
  # The cores the player may use, and llvmpipe's threads to match; the
  # pinning is inherited by every thread the player makes.
  local -a pin=()
  if [ "$cores" != all ]; then
    pin=(taskset -c "0-$((cores - 1))" env LP_NUM_THREADS="$cores")
  fi
  local status=0
  # The counter is preloaded into the player alone: time and timeout would
  # write their own count of nothing over its count at their exit.
  /usr/bin/time -f "%U %S %e %M" -o "$timing" timeout 120 ${pin[@]+"${pin[@]}"} \
    env SWAPCOUNT_FILE="$swapfile" LD_PRELOAD="$work/swapcount.so" "${command[@]}" >"$base.out" 2>"$base.err" ||
    status=$?

  local shown=-1 dropped=-1 swaps=-
  case $player in
    lumapane*)
      local stats
      stats=$(grep '^stats:' "$base.out" || true)
      shown=$(sed -n 's/.* shown=\([0-9]*\).*/\1/p' <<<"$stats")
      local skipped overwritten lost
      skipped=$(sed -n 's/.* skipped=\([0-9]*\).*/\1/p' <<<"$stats")
      overwritten=$(sed -n 's/.* overwritten=\([0-9]*\).*/\1/p' <<<"$stats")
      lost=$(sed -n 's/.* dropped=\([0-9]*\).*/\1/p' <<<"$stats")
      if [ -n "$shown" ]; then
        dropped=$((skipped + overwritten + lost))
      else
        shown=-1
      fi
      ;;
    mpv)
      if [ -s "$base.counts" ]; then
        local vo dec
        vo=$(sed -n 's/.*vo_drops=\(-\{0,1\}[0-9]*\).*/\1/p' "$base.counts")
        dec=$(sed -n 's/.*decoder_drops=\(-\{0,1\}[0-9]*\).*/\1/p' "$base.counts")
        [ "${vo:--1}" -ge 0 ] || vo=0
        [ "${dec:--1}" -ge 0 ] || dec=0
        dropped=$((vo + dec))
        shown=$((total - dropped))
      fi
      ;;
    ffplay)
      local fd
      fd=$(tr '\r' '\n' <"$base.err" | sed -n 's/.*fd= *\([0-9]*\).*/\1/p' | tail -n1)
      if [ -n "$fd" ]; then
        dropped=$fd
        shown=$((total - fd))
      fi
      ;;
  esac
  if [ "$player" != ffplay ] && [ -s "$swapfile" ]; then
    swaps=$(cat "$swapfile")
  fi
  local user=0 sys=0 wall=0 rss=0 cpu
  if [ -s "$timing" ]; then
    read -r user sys wall rss < <(grep -E '^[0-9.]+ [0-9.]+ [0-9.:]+ [0-9]+$' "$timing" | tail -n1) || true
  fi
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  if [ "$status" -ne 0 ]; then
    echo "  ($player on $spec exited with $status; see $base.err)" >&2
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%s\t%s\n' "$round" "$spec" "$player" "$shown" "$dropped" \
    "$cpu" "$wall" $((rss / 1024)) "$swaps" "$cores" >>"$work/results.tsv"
  printf '  round %s cores %-3s %-13s %-8s on screen %4s  dropped %4s  cpu %6s s  wall %5s s  swaps %s\n' "$round" "$cores" "$spec" \
    "$player" "$shown" "$dropped" "$cpu" "$wall" "$swaps"
}

declare -A totals

# print_table: the table from results.tsv. On screen and dropped as the range
# over the rounds, CPU and memory as the median round; "vs mpv" divides a
# player's frames on screen by mpv's in the same round on the same cores, and
# "CPU vs mpv" its CPU per frame on screen by mpv's (medians).
print_table() {
  echo "| file (${seconds} s, testsrc2, libx264; :hdr10 libx265 PQ) | cores | player | on screen | vs mpv, same round | dropped | CPU s (user+sys) | CPU ms per on-screen frame | CPU vs mpv | max RSS MB | RSS vs mpv | swaps |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  local spec player cores
  for cores in $cores_list; do
  for spec in $files; do
    for player in $players; do
      # A results.tsv from before the core counts has no tenth column: all.
      awk -F'\t' -v spec="$spec" -v player="$player" -v cores="$cores" -v total="${totals[$spec]}" '
        function range(a, n, digits,   i, lo, hi) {
          lo = a[1]; hi = a[1]
          for (i = 2; i <= n; i++) { if (a[i] < lo) lo = a[i]; if (a[i] > hi) hi = a[i] }
          lo = sprintf("%." digits "f", lo); hi = sprintf("%." digits "f", hi)
          return lo == hi ? lo : lo "–" hi
        }
        function median(a, n,   i, j, t) {
          for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
          return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        { if ($10 == "") $10 = "all" }
        $2 == spec && $10 == cores && $3 == "mpv" {
          mpv[$1] = $4 + 0; k++; mpvrss[k] = $8 + 0; mpvper[k] = $4 > 0 ? 1000 * $6 / $4 : 0
        }
        $2 == spec && $10 == cores && $3 == player {
          n++; round[n] = $1; shown[n] = $4 + 0; dropped[n] = $5 + 0; cpu[n] = $6 + 0; rss[n] = $8 + 0
          swaps[n] = $9 == "-" ? "-" : $9 + 0
          per[n] = $4 > 0 ? 1000 * $6 / $4 : 0
        }
        END {
          if (!n) exit
          s = swaps[1] == "-" ? "-" : range(swaps, n, 0)
          versus = "-"; cpuvs = "-"; rssvs = "-"
          if (player != "mpv") {
            m = 0
            for (i = 1; i <= n; i++) if (mpv[round[i]] > 0) ratio[++m] = shown[i] / mpv[round[i]]
            if (m) versus = range(ratio, m, 2) "x"
            if (k && median(mpvper, k) > 0) cpuvs = sprintf("%.2fx", median(per, n) / median(mpvper, k))
            if (k && median(mpvrss, k) > 0) rssvs = sprintf("%.2fx", median(rss, n) / median(mpvrss, k))
          }
          printf "| %s | %s | %s | %s of %s | %s | %s | %.1f | %.1f | %s | %d | %s | %s |\n", spec, cores, player,
            range(shown, n, 0), total, versus, range(dropped, n, 0), median(cpu, n), median(per, n), cpuvs,
            median(rss, n), rssvs, s
        }' "$work/results.tsv"
    done
  done
  done
}

for spec in $files; do
  totals[$spec]=$(frames_in "$(file_for "$spec")")
done

if [ "${TABLE_ONLY:-0}" = 1 ]; then
  print_table
  exit 0
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# The hogs: busy loops beside the players, for the whole run; ended with Xvfb.
hogs=()
for _ in $(seq "${HOG:-0}"); do
  sh -c 'while :; do :; done' &
  hogs+=($!)
done
trap 'kill "$xvfb" ${hogs[*]} 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
: >"$work/results.tsv"
echo "Playing: $files; players: $players; cores: $cores_list; $rounds rounds, interleaved," \
  "${HOG:-0} hogs (load average $load_before)"
for round in $(seq "$rounds"); do
  for cores in $cores_list; do
    for spec in $files; do
      for player in $players; do
        run_one "$round" "$spec" "$player" "$cores"
      done
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_before before, $load_after after;" \
  "mpv $(mpv --version 2>/dev/null | awk 'NR == 1 { print $2 }'), $rounds rounds, interleaved, cores $cores_list," \
  "${HOG:-0} hogs"
echo
print_table
echo
echo "Runs in $work/runs; one line per run in $work/results.tsv"
