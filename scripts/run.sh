#!/usr/bin/env bash
# The project's main job: installs what is missing, configures and builds the
# non-sanitized release tree build/release (all four plug-in builds and the
# stand-in host), then runs the host on every build and writes the knots and
# SVG pictures of a Lorim and a WQArc into out/<build>/; then works the airport
# model end to end on the sample airport into out/airport/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${WQ_RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWQ_SANITIZE=OFF -DWQ_BUILD_TESTS=OFF \
  -DWQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "${WQ_JOBS:-$(nproc)}" --target wq_host wq_lorim_2017d wq_lorim_2017 wq_lorim_2018 wq_lorim_2019 \
  wq_airport_run
export QT_QPA_PLATFORM=offscreen
HOST="$BUILD/host/app/wq_host"
OUT=out
mkdir -p "$OUT"

# Knot lines only, for comparing a rebuilt shape with the original.
knots() { grep '^knot ' "$1"; }

status=0
for b in 2017d 2017 2018 2019; do
  P="$BUILD/plugins/$b/Lorim.dlo"
  D="$OUT/$b"
  mkdir -p "$D"
  echo "== host release build $b"
  "$HOST" info "$P" | tee "$D/info.txt"

  # A Lorim typed in at (2, 1, 0), 60 long, with every random stream on.
  "$HOST" build "$P" lorim --keyboard 2,1,0,60 \
    --set width=8 --set count=24 --set radius1=2.5 --set radius2=1.5 \
    --set rnd_l=1 --set seed_l=3 --set l_val=30 --set rnd_w=1 --set seed_w=5 --set w_to=14 \
    --set rnd_r1=1 --set rnd_r2=1 --set seed_r=9 --set r1_to=4 --set r2_to=3 --set bias=0.1 \
    --knots "$D/lorim.txt" --svg "$D/lorim.svg" --save "$D/lorim.scene" --save-v0 "$D/lorim-v0.scene" \
    --clone-knots "$D/lorim-clone.txt"
  # A Lorim dragged over 400 pixels (40 units).
  "$HOST" build "$P" lorim --drag 100,300,500,300 --set count=16 --set radius1=2 --set radius2=2 \
    --knots "$D/lorim-drag.txt" --svg "$D/lorim-drag.svg"
  # A WQArc by three clicks (the older 2017 debug build ends at the second).
  "$HOST" build "$P" wqarc --clicks 300,100,100,300,330,330 \
    --knots "$D/wqarc.txt" --svg "$D/wqarc.svg" --save "$D/wqarc.scene" --clone-knots "$D/wqarc-clone.txt"

  # Loading the saved scenes and cloning give the same knots; the block of
  # the older version loads converted.
  "$HOST" load "$P" "$D/lorim.scene" --knots "$D/lorim-loaded.txt"
  "$HOST" load "$P" "$D/wqarc.scene" --knots "$D/wqarc-loaded.txt"
  "$HOST" load "$P" "$D/lorim-v0.scene" --knots "$D/lorim-v0-loaded.txt" --svg "$D/lorim-v0-loaded.svg"
  for pair in lorim:lorim-loaded lorim:lorim-clone wqarc:wqarc-loaded wqarc:wqarc-clone; do
    a=${pair%%:*}; c=${pair##*:}
    if ! diff <(knots "$D/$a.txt") <(knots "$D/$c.txt") >/dev/null; then
      echo "$b: $c differs from $a"; status=1
    fi
  done
done

# The airport model on a copy of the sample airport: open, save in one file
# and with side files, read back, KML with the images file, shapefiles and
# the drawing out/airport/airport.png.
echo "== airport model"
if ! "$BUILD/airport/tools/wq_airport_run" tests/data/airport/sample "$OUT/airport"; then
  echo "airport model: a step failed"; status=1
fi

[ $status -eq 0 ] && echo "run: knots and pictures of every build are in $OUT/, the airport's files in $OUT/airport/"
exit $status
