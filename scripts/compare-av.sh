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
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
lengths=${AV_LENGTHS:-20 300}
rounds=${AV_ROUNDS:-3}
long_rounds=${AV_LONG_ROUNDS:-1}
players=${AV_PLAYERS:-lumapane mpv}
work="$build/compare/av"
demo="$build/examples/lumapane-demo"

file_for() { echo "$work/flash-beep-$1s.mp4"; }

# print_table: the table from results.tsv (round length player offsets...).
print_table() {
  echo "| file | player | flashes paired | mean offset ms | p95 abs ms | worst abs ms | drift ms/min | blended looks /min | Desync /min | player clock sets /min |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  local length player
  for length in $lengths; do
    for player in $players; do
      awk -F'\t' -v length_s="$length" -v player="$player" '
        $2 == length_s && $3 == player {
          runs++; paired += $4; missing += $5; drift += $6; minutes += $7
          blended += $8; desync += $9; sets += $10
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
          printf "| %s s, %d round%s | %s | %d of %d | %+.1f | %.1f | %.1f | %+.2f | %s | %s | %s |\n", length_s, runs,
            (runs > 1 ? "s" : ""), player, paired, paired + missing, count ? sum / count : 0, p95, worst, drift / runs,
            follow ? sprintf("%.0f", blended / minutes) : "-", follow ? sprintf("%.1f", desync / minutes) : "-",
            follow ? sprintf("%.1f", sets / minutes) : "-"
        }' "$work/results.tsv"
    done
  done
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

# ---- an X server and a sound server of this run's own ----
export LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR=$runtime PULSE_RUNTIME_PATH=$runtime/pulse PULSE_SERVER=unix:$runtime/native
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
# norewinds=1: a null sink that rewinds reports a latency of up to a second
# for a while after a stream joins, which no sound card does.
HOME=$runtime pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=file:"$work/pulse.log" \
  -L "module-null-sink norewinds=1" -L "module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && [ -S "$runtime/native" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ] || [ ! -S "$runtime/native" ]; then
  echo "compare-av: Xvfb or pulseaudio did not start (see $work/xvfb.log, $work/pulse.log)" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
pacat --raw --latency-msec=20 /dev/zero &
pids+=($!)

# run_av ROUND LENGTH PLAYER: one play, one line in results.tsv:
# round length player paired missing drift minutes blended desync sets offsets
run_av() {
  local round=$1 length=$2 player=$3
  local file base
  file=$(file_for "$length")
  base="$work/runs/$round-${length}s-$player"
  rm -f "$base.flashes" "$base.beeps"
  "$work/beeptime" "$base.beeps" &
  local recorder=$!
  sleep 0.3
  local -a command
  case $player in
    lumapane) command=("$demo" "$file" --stats) ;;
    mpv)
      command=(mpv --ao=pulse --vo=gpu --gpu-api=opengl --gpu-context=x11egl --gpu-sw --hwdec=no
        --geometry=1280x720+0+0 --no-osc --osd-level=0 --no-input-default-bindings --keep-open=no --no-config
        --quiet "$file")
      ;;
    *)
      echo "compare-av: unknown player $player" >&2
      exit 2
      ;;
  esac
  local status=0
  timeout $((length + 60)) env FLASH_FILE="$base.flashes" LD_PRELOAD="$work/swapcount.so" "${command[@]}" \
    >"$base.out" 2>"$base.err" || status=$?
  sleep 0.3
  kill -TERM "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    echo "  ($player on ${length}s exited with $status; see $base.err)" >&2
  fi
  # Looks of the render at a frame while the sound clock runs: one "Wait ",
  # "Disc " or "Skip Frame Delay " line each; "Desync " lines are resets
  # beyond 40 ms, the others were blended. "SetTime " lines past the first
  # (the start) and the resets' own are the player's corrections.
  local looks=0 desync=0 sets=0
  if [ "$player" = lumapane ]; then
    looks=$(grep -cE '^(Wait |Disc |Skip Frame Delay )' "$base.out" || true)
    desync=$(grep -c '^Desync ' "$base.out" || true)
    sets=$(grep -c '^SetTime ' "$base.out" || true)
    sets=$((sets > desync + 1 ? sets - desync - 1 : 0))
  fi
  touch "$base.flashes" "$base.beeps"
  awk -v round="$round" -v length_s="$length" -v player="$player" -v looks="$looks" -v desync="$desync" \
    -v sets="$sets" '
    FNR == NR { beep[++nb] = $2; next }
    { flash[++nf] = $2 }
    END {
      paired = 0; list = ""
      for (i = 1; i <= nf; i++) {
        best = 0; bestd = 1e18
        for (j = 1; j <= nb; j++) { d = flash[i] - beep[j]; a = d < 0 ? -d : d; if (a < bestd) { bestd = a; best = j } }
        if (best && bestd < 500e6) {
          off = (flash[i] - beep[best]) / 1e6; x = (beep[best] - beep[1]) / 60e9
          paired++; sx += x; sy += off; sxx += x * x; sxy += x * off
          list = list sprintf("%.2f,", off)
        }
      }
      slope = 0
      if (paired > 1 && (paired * sxx - sx * sx) > 0) slope = (paired * sxy - sx * sy) / (paired * sxx - sx * sx)
      minutes = nb > 1 ? (beep[nb] - beep[1]) / 60e9 : 0
      blended = looks - desync
      printf "%s\t%s\t%s\t%d\t%d\t%.3f\t%.3f\t%d\t%d\t%d\t%s\n", round, length_s, player, paired, nb - paired, slope,
        minutes, blended, desync, sets, list
    }' "$base.beeps" "$base.flashes" >>"$work/results.tsv"
  tail -n1 "$work/results.tsv" | awk -F'\t' '{
    n = split($11, v, ","); s = 0; c = 0; for (i = 1; i <= n; i++) if (v[i] != "") { s += v[i]; c++ }
    printf "  round %s %4ss %-8s paired %4d  missing %3d  mean %+.1f ms  drift %+.2f ms/min\n", $1, $2, $3, $4, $5,
      c ? s / c : 0, $6 }'
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$work/results.tsv"
echo "A/V: $lengths s; players: $players; interleaved (load average $load_before)"
for length in $lengths; do
  n=$rounds
  [ "$length" -gt 60 ] && n=$long_rounds
  for round in $(seq "$n"); do
    for player in $players; do
      run_av "$round" "$length" "$player"
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_before before, $load_after after;" \
  "mpv $(mpv --version 2>/dev/null | awk 'NR == 1 { print $2 }'), PulseAudio null sink, Xvfb + llvmpipe"
echo
print_table
echo
echo "Runs in $work/runs; one line per run in $work/results.tsv"
