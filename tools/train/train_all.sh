#!/bin/bash
# Reproduces the two built-in containers from nothing: fetch the sources, decode them,
# train the telephony and voice-isolation noise networks side by side, fine-tune them,
# train the classifier on the trained voice-isolation network, and pack models/*.oxu.
# About 85 minutes on a busy 8-core machine.
# Every step resumes: data already fetched or decoded is kept, a training run
# continues from its last checkpoint. Run as root (apt-get).
#
#   tools/train/train_all.sh [RUN_DIR]     (default $MUREL_DATA_DIR/runs)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
DATA_DIR=${MUREL_DATA_DIR:-/work/.cache/murel-data}
RUNS=${1:-$DATA_DIR/runs}
PY=/usr/bin/python3
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-torch python3-scipy python3-soundfile \
    python3-numpy >/dev/null
"$HERE/fetch_data.sh"
$PY "$HERE/prepare_data.py" --jobs 6

H_TEL=${H_TEL:-256}
H_VI=${H_VI:-256}
MINUTES=${MINUTES:-45}
# Stage 1: under-estimated gains (speech removed) weigh four times as much as over-estimates.
$PY "$HERE/train_noise.py" --model tel --hidden "$H_TEL" --minutes "$MINUTES" --threads 1 --workers 1 \
    --batch 16 --hops 300 --stats-batches 8 --out "$RUNS/tel-h$H_TEL" &
tel=$!
$PY "$HERE/train_noise.py" --model vi --hidden "$H_VI" --minutes "$MINUTES" --threads 1 --workers 2 \
    --batch 16 --hops 300 --stats-batches 8 --out "$RUNS/vi-h$H_VI"
wait $tel
# Stage 2: a short fine-tune with that weight lowered to 1.5, which buys about 8 dB more
# noise attenuation for about 1 dB of clean-speech SI-SDR.
for m in tel vi; do
    H=$([[ $m == tel ]] && echo "$H_TEL" || echo "$H_VI")
    mkdir -p "$RUNS/$m-h$H-ft"
    cp "$RUNS/$m-h$H/stats.npz" "$RUNS/$m-h$H-ft/"
done
$PY "$HERE/train_noise.py" --model tel --hidden "$H_TEL" --minutes 12 --threads 1 --workers 1 --batch 16 \
    --hops 300 --lr 4e-4 --under-weight 1.5 --init "$RUNS/tel-h$H_TEL" --out "$RUNS/tel-h$H_TEL-ft" &
tel=$!
$PY "$HERE/train_classifier.py" --noise "$RUNS/vi-h$H_VI" --out "$RUNS/csd" --minutes 25 --threads 1 --workers 2 \
    --batch 16 --hops 300 &
csd=$!
$PY "$HERE/train_noise.py" --model vi --hidden "$H_VI" --minutes 10 --threads 1 --workers 2 --batch 16 \
    --hops 300 --lr 4e-4 --under-weight 1.5 --init "$RUNS/vi-h$H_VI" --out "$RUNS/vi-h$H_VI-ft"
wait $tel $csd
$PY "$HERE/pack_containers.py" --vi "$RUNS/vi-h$H_VI-ft" --csd "$RUNS/csd" --tel "$RUNS/tel-h$H_TEL-ft" \
    --models "$ROOT/models"
