#!/usr/bin/env bash
# Picture against sound in lumapane-demo and in mpv, measured the same way
# from outside both players: a file with a white frame and a 1 kHz beep at
# every whole second, played into a PulseAudio null sink under Xvfb; the
# flash is timed at the buffer swap that shows it (an LD_PRELOAD hook reads
# the back buffer at every swap, scripts/compare/swapcount.c), the beep at
# the moment the sink plays it (its monitor, recorded and timed by
# scripts/compare/beeptime.c) while a silent stream keeps the sink running.
# Each flash is paired with its beep; offset = flash - beep (positive: the
# picture is late). Prints per file length and player the mean offset, the
# p95 and the worst |offset| and the drift in ms per minute (the slope of the
# offsets over the run), and for lumapane the render's following: its looks
# at frames against the running sound clock (blended: within 40 ms), its
# "Desync " resets and the player's own clock corrections, per minute.
#
#   usage: scripts/compare-av.sh [BUILD_DIR]        (make compare runs it too)
#   AV_LENGTHS="20 300"  file lengths in seconds; AV_ROUNDS=3 rounds of each
#   length up to a minute, AV_LONG_ROUNDS=1 of longer ones, the players
#   interleaved. AV_PLAYERS="lumapane mpv". TABLE_ONLY=1 prints the last table.
#   AV_SINKS="norewinds rewinds"  the null sink loaded with norewinds=1 and
#     as PulseAudio's default loads it (rewinding when a stream joins or
#     writes, as sound cards under timer-based scheduling do); one
#     pulseaudio per kind, one after the other.
#   AV_SPEEDS="1"  playback speeds (the demo's --speed, mpv's --speed=), e.g.
#     "1 1.5": the flashes and beeps then come every 1/speed s.
#   AV_HOG=0  CPU-bound busy processes beside the players; AV_CPUS (e.g.
#     "0,1", default empty: no pinning) pins the hogs and the players to the
#     same cores with taskset.
#   AV_SCRIPT=0  1: on each sink and speed, the demo also plays the shortest
#     file with --script "$AV_SCRIPT_COMMANDS" (pause, seek while paused,
#     wait, resume; mpv is not scripted) and its resume: line goes into a
#     second table (where the first frame after the resume landed against
#     the target, the frames skipped since, the sound clock at that paint).
#   The table has the sink, speed and hog of each row and the demo's clock
#   holds (its --stats clock_holds, the sound clock standing still while
#   playing) run by run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
lengths=${AV_LENGTHS:-20 300}
rounds=${AV_ROUNDS:-3}
long_rounds=${AV_LONG_ROUNDS:-1}
players=${AV_PLAYERS:-lumapane mpv}
sinks=${AV_SINKS:-norewinds rewinds}
speeds=${AV_SPEEDS:-1}
hog=${AV_HOG:-0}
cpus=${AV_CPUS:-}
script_run=${AV_SCRIPT:-0}
script_commands=${AV_SCRIPT_COMMANDS:-pause@2000 seek@2200=8302 resume@5200}
for sink in $sinks; do
  case $sink in
    norewinds | rewinds) ;;
    *)
      echo "compare-av: AV_SINKS takes norewinds and rewinds, not $sink" >&2
      exit 2
      ;;
  esac
done
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
work="$build/compare/av"
demo="$build/examples/lumapane-demo"

file_for() { echo "$work/flash-beep-$1s.mp4"; }

# print_table: the table from results.tsv (round length player paired
# missing drift minutes blended desync sets offsets sink speed hog holds).
print_table() {
  echo "| sink | speed | hog | file | player | flashes paired | mean offset ms | p95 abs ms | worst abs ms | drift ms/min | blended looks /min | Desync /min | player clock sets /min | clock holds per run |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  local sink speed length player
  for sink in $sinks; do
    for speed in $speeds; do
      for length in $lengths; do
        for player in $players; do
          awk -F'\t' -v length_s="$length" -v player="$player" -v sink="$sink" -v speed="$speed" '
            $2 == length_s && $3 == player && $12 == sink && $13 == speed {
              runs++; paired += $4; missing += $5; drift += $6; minutes += $7
              blended += $8; desync += $9; sets += $10; hog = $14
              holds = holds (runs > 1 ? " " : "") $15
              n = split($11, values, ",")
              for (i = 1; i <= n; i++) if (values[i] != "") { all[++count] = values[i] + 0 }
            }
            END {
              if (!runs) exit
              sum = 0; worst = 0
              for (i = 1; i <= count; i++) {
                sum += all[i]; a = all[i] < 0 ? -all[i] : all[i]; abs[i] = a; if (a > worst) worst = a
              }
              for (i = 2; i <= count; i++) for (j = i; j > 1 && abs[j - 1] > abs[j]; j--) { t = abs[j]; abs[j] = abs[j - 1]; abs[j - 1] = t }
              p95 = count ? abs[int((count * 95 + 99) / 100)] : 0
              follow = player == "lumapane" && minutes > 0
              printf "| %s | %s | %s | %s s, %d round%s | %s | %d of %d | %+.1f | %.1f | %.1f | %+.2f | %s | %s | %s | %s |\n",
                sink, speed, hog, length_s, runs, (runs > 1 ? "s" : ""), player, paired, paired + missing,
                count ? sum / count : 0, p95, worst, drift / runs,
                follow ? sprintf("%.0f", blended / minutes) : "-", follow ? sprintf("%.1f", desync / minutes) : "-",
                follow ? sprintf("%.1f", sets / minutes) : "-", player == "lumapane" ? holds : "-"
            }' "$work/results.tsv"
        done
      done
    done
  done
  if [ -s "$work/resumes.tsv" ]; then
    echo
    echo "The demo's --script \"$(head -n1 "$work/resumes.tsv" | cut -f4)\": each resume after a pause (and a seek while paused)"
    echo
    echo "| sink | speed | hog | target ms | first frame ms | first frame - target ms | skipped since | sound clock ms at that paint | wall ms to that paint |"
    echo "|---|---|---|---|---|---|---|---|---|"
    awk -F'\t' '{
      split($5, kv, " "); delete f
      for (i in kv) { split(kv[i], p, "="); f[p[1]] = p[2] }
      printf "| %s | %s | %s | %s | %s | %+d | %s | %s | %s |\n", $1, $2, $3, f["target_ms"], f["first_frame_ms"],
        f["first_frame_ms"] - f["target_ms"], f["skipped"], f["clock_ms"], f["wall_ms"]
    }' "$work/resumes.tsv"
  fi
}

if [ "${TABLE_ONLY:-0}" = 1 ]; then
  print_table
  exit 0
fi

if [ ! -x "$demo" ]; then
  echo "compare-av: $demo is missing; build first (make build)" >&2
  exit 1
fi
for tool in ffmpeg Xvfb pulseaudio pacat mpv cc; do
  if ! command -v "$tool" >/dev/null; then
    echo "compare-av: needs $tool (scripts/install-deps.sh installs pulseaudio and pulseaudio-utils; mpv, Xvfb, ffmpeg as for make compare)" >&2
    exit 1
  fi
done

mkdir -p "$work/runs"
cc -shared -fPIC -O2 -o "$work/swapcount.so" "$root/scripts/compare/swapcount.c" -ldl
cc -O2 -o "$work/beeptime" "$root/scripts/compare/beeptime.c" -lpulse

# ---- the files: black 1280x720@30, a white frame at every whole second, a
# 50 ms 1 kHz beep starting at the same instants; H.264 and AAC ----
for length in $lengths; do
  out=$(file_for "$length")
  if [ ! -s "$out" ]; then
    echo "Making $(basename "$out")"
    ffmpeg -v error -y -f lavfi -i "color=c=black:s=1280x720:r=30:d=$length" \
      -f lavfi -i "aevalsrc='0.8*sin(2*PI*1000*t)*lt(mod(t\,1)\,0.05)':s=48000:d=$length" \
      -vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='not(mod(n\,30))'" \
      -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$out.part.mp4"
    mv "$out.part.mp4" "$out"
  fi
done

# ---- an X server of this run's own, and a sound server per sink kind ----
export LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR=$runtime PULSE_RUNTIME_PATH=$runtime/pulse PULSE_SERVER=unix:$runtime/native
pids=()
pulse_pid=
pacat_pid=
cleanup() {
  local pid
  for pid in "${pids[@]}" $pacat_pid $pulse_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "compare-av: Xvfb did not start (see $work/xvfb.log)" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

# start_pulse KIND: a pulseaudio on a null sink of that kind, and a silent
# stream that keeps the sink running (the beeps are timed on its monitor).
# norewinds=1: a null sink that rewinds reports a latency of up to a second
# for a while after a stream joins, which no sound card does; "rewinds" is
# the sink as PulseAudio loads it by default, to see what that does.
start_pulse() {
  local sink_module="module-null-sink norewinds=1"
  [ "$1" = rewinds ] && sink_module="module-null-sink"
  rm -f "$runtime/native"
  HOME=$runtime pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=file:"$work/pulse-$1.log" \
    -L "$sink_module" -L "module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" &
  pulse_pid=$!
  for _ in $(seq 100); do
    [ -S "$runtime/native" ] && break
    sleep 0.1
  done
  if [ ! -S "$runtime/native" ]; then
    echo "compare-av: pulseaudio did not start (see $work/pulse-$1.log)" >&2
    exit 1
  fi
  pacat --raw --latency-msec=20 /dev/zero &
  pacat_pid=$!
  # A fresh null sink renders two seconds ahead until the silent stream's
  # short latency has played that out; its monitor (where the beeps are
  # timed) gets the sound when it is rendered, not when the sink says it is
  # played, so the first run would be timed against a sink still settling.
  # A desktop's sink has long settled when a player starts.
  sleep 3
}
stop_pulse() {
  kill "$pacat_pid" 2>/dev/null || true
  wait "$pacat_pid" 2>/dev/null || true
  kill "$pulse_pid" 2>/dev/null || true
  wait "$pulse_pid" 2>/dev/null || true
  pacat_pid=
  pulse_pid=
}

# The hogs: busy loops on the players' cores, for the whole run.
for _ in $(seq "$hog"); do
  "${pin[@]}" sh -c 'while :; do :; done' &
  pids+=($!)
done

# run_av SINK SPEED ROUND LENGTH PLAYER: one play, one line in results.tsv:
# round length player paired missing drift minutes blended desync sets
# offsets sink speed hog holds
run_av() {
  local sink=$1 speed=$2 round=$3 length=$4 player=$5
  local file base
  file=$(file_for "$length")
  base="$work/runs/$sink-x$speed-$round-${length}s-$player"
  rm -f "$base.flashes" "$base.beeps"
  "$work/beeptime" "$base.beeps" &
  local recorder=$!
  sleep 0.3
  local -a command
  case $player in
    lumapane) command=("$demo" "$file" --stats --speed "$speed") ;;
    mpv)
      command=(mpv --ao=pulse --vo=gpu --gpu-api=opengl --gpu-context=x11egl --gpu-sw --hwdec=no
        --geometry=1280x720+0+0 --no-osc --osd-level=0 --no-input-default-bindings --keep-open=no --no-config
        --quiet --speed="$speed" "$file")
      ;;
    *)
      echo "compare-av: unknown player $player" >&2
      exit 2
      ;;
  esac
  local status=0
  # The file plays length / speed seconds.
  local limit
  limit=$(awk -v l="$length" -v s="$speed" 'BEGIN { printf "%d", l / s + 60 }')
  timeout "$limit" env FLASH_FILE="$base.flashes" LD_PRELOAD="$work/swapcount.so" "${pin[@]}" "${command[@]}" \
    >"$base.out" 2>"$base.err" || status=$?
  sleep 0.3
  kill -TERM "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    echo "  ($player on ${length}s, $sink sink, speed $speed, exited with $status; see $base.err)" >&2
  fi
  # Looks of the render at a frame while the sound clock runs: one "Wait ",
  # "Disc " or "Skip Frame Delay " line each; "Desync " lines are resets
  # beyond 40 ms, the others were blended. "SetTime " lines past the first
  # (the start) and the resets' own are the player's corrections.
  local looks=0 desync=0 sets=0 holds=-
  if [ "$player" = lumapane ]; then
    looks=$(grep -cE '^(Wait |Disc |Skip Frame Delay )' "$base.out" || true)
    desync=$(grep -c '^Desync ' "$base.out" || true)
    sets=$(grep -c '^SetTime ' "$base.out" || true)
    sets=$((sets > desync + 1 ? sets - desync - 1 : 0))
    holds=$(sed -n 's/^sound:.* clock_holds=\([0-9]*\).*/\1/p' "$base.out" | tail -n1)
    [ -n "$holds" ] || holds=-
  fi
  touch "$base.flashes" "$base.beeps"
  # A flash pairs with the nearest beep within half their spacing, which
  # is 1 / speed s.
  awk -v round="$round" -v length_s="$length" -v player="$player" -v looks="$looks" -v desync="$desync" \
    -v sets="$sets" -v sink="$sink" -v speed="$speed" -v hog="$hog" -v holds="$holds" '
    FNR == NR { beep[++nb] = $2; next }
    { flash[++nf] = $2 }
    END {
      paired = 0; list = ""; window = 500e6 / speed
      for (i = 1; i <= nf; i++) {
        best = 0; bestd = 1e18
        for (j = 1; j <= nb; j++) { d = flash[i] - beep[j]; a = d < 0 ? -d : d; if (a < bestd) { bestd = a; best = j } }
        if (best && bestd < window) {
          off = (flash[i] - beep[best]) / 1e6; x = (beep[best] - beep[1]) / 60e9
          paired++; sx += x; sy += off; sxx += x * x; sxy += x * off
          list = list sprintf("%.2f,", off)
        }
      }
      slope = 0
      if (paired > 1 && (paired * sxx - sx * sx) > 0) slope = (paired * sxy - sx * sy) / (paired * sxx - sx * sx)
      minutes = nb > 1 ? (beep[nb] - beep[1]) / 60e9 : 0
      blended = looks - desync
      printf "%s\t%s\t%s\t%d\t%d\t%.3f\t%.3f\t%d\t%d\t%d\t%s\t%s\t%s\t%s\t%s\n", round, length_s, player, paired,
        nb - paired, slope, minutes, blended, desync, sets, list, sink, speed, hog, holds
    }' "$base.beeps" "$base.flashes" >>"$work/results.tsv"
  tail -n1 "$work/results.tsv" | awk -F'\t' '{
    n = split($11, v, ","); s = 0; c = 0; for (i = 1; i <= n; i++) if (v[i] != "") { s += v[i]; c++ }
    printf "  %-9s x%-4s round %s %4ss %-8s paired %4d  missing %3d  mean %+.1f ms  drift %+.2f ms/min  holds %s\n",
      $12, $13, $1, $2, $3, $4, $5, c ? s / c : 0, $6, $15 }'
}

# run_script SINK SPEED: the demo on the shortest file with the pause, seek
# and resume script; its resume: lines into resumes.tsv.
run_script() {
  local sink=$1 speed=$2 length base status=0
  # shellcheck disable=SC2086 # the lengths, one a line
  length=$(printf '%s\n' $lengths | sort -n | head -n1)
  base="$work/runs/$sink-x$speed-script-${length}s-lumapane"
  timeout $((length + 60)) "${pin[@]}" "$demo" "$(file_for "$length")" --stats --speed "$speed" \
    --script "$script_commands" >"$base.out" 2>"$base.err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "  (the scripted demo on the $sink sink exited with $status; see $base.err)" >&2
  fi
  sed -n 's/^resume: //p' "$base.out" | while read -r line; do
    printf '%s\t%s\t%s\t%s\t%s\n' "$sink" "$speed" "$hog" "$script_commands" "$line" >>"$work/resumes.tsv"
    echo "  $sink x$speed script: $line"
  done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$work/results.tsv"
: >"$work/resumes.tsv"
echo "A/V: $lengths s; players: $players; sinks: $sinks; speeds: $speeds; hogs: $hog${cpus:+ on cores $cpus};" \
  "interleaved (load average $load_before)"
for sink in $sinks; do
  start_pulse "$sink"
  for speed in $speeds; do
    for length in $lengths; do
      n=$rounds
      [ "$length" -gt 60 ] && n=$long_rounds
      for round in $(seq "$n"); do
        for player in $players; do
          run_av "$sink" "$speed" "$round" "$length" "$player"
        done
      done
    done
    if [ "$script_run" = 1 ]; then
      run_script "$sink" "$speed"
    fi
  done
  stop_pulse
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_before before, $load_after after;" \
  "mpv $(mpv --version 2>/dev/null | awk 'NR == 1 { print $2 }'), PulseAudio null sink, Xvfb + llvmpipe"
echo
print_table
echo
echo "Runs in $work/runs; one line per run in $work/results.tsv"
