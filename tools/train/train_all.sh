#!/bin/bash
# Reproduces the two built-in containers from nothing: fetch the sources, decode them,
# train the telephony and voice-isolation noise networks side by side in four stages,
# train the classifier on the trained voice-isolation network, and pack models/*.oxu.
# About two hours of training on an idle 8-core machine once the data is fetched and
# decoded (step counts are fixed: a busier machine takes longer for the same recipe).
# Every step resumes: data already fetched or decoded is kept, a training run
# continues from its last checkpoint. Run as root (apt-get).
#
#   tools/train/train_all.sh [RUN_DIR]     (default $MUREL_DATA_DIR/runs)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
DATA_DIR=$(/usr/bin/python3 "$(dirname "$0")/data_dir.py")
RUNS=${1:-$DATA_DIR/runs}
PY=/usr/bin/python3
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-torch python3-scipy python3-soundfile \
    python3-numpy >/dev/null
"$HERE/fetch_data.sh"
$PY "$HERE/prepare_data.py" --jobs 6

H=${H:-256}
COMMON=(--hidden "$H" --threads 2 --workers 2 --batch 16 --hops 300)

# train MODEL NAME STEPS [ARGS...]: one stage of one network, in the background.
train() {
    local model=$1 name=$2 steps=$3
    shift 3
    $PY "$HERE/train_noise.py" --model "$model" "${COMMON[@]}" --steps "$steps" --out "$RUNS/$name" "$@" &
}

# A later stage starts from the weights and normalisation of the one before.
follow() {
    mkdir -p "$RUNS/$2"
    cp "$RUNS/$1/stats.npz" "$RUNS/$2/"
}

# Stage 1: gain regression; under-estimated gains (speech removed) weigh four times
# as much as over-estimates.
train tel tel-h$H 2190
train vi vi-h$H 2690
wait
# Stage 2: that weight lowered to 1.5 (about 8 dB more noise attenuation for about
# 1 dB of clean-speech SI-SDR).
for m in tel vi; do follow "$m-h$H" "$m-h$H-ft"; done
train tel tel-h$H-ft 1870 --lr 4e-4 --under-weight 1.5 --init "$RUNS/tel-h$H"
train vi vi-h$H-ft 1310 --lr 4e-4 --under-weight 1.5 --init "$RUNS/vi-h$H"
wait
# Stage 3: mostly the signal loss (negative SNR of the cleaned spectra per sequence),
# with a fifth of the gain loss kept; sees band-limited streams as the resampler gives them.
for m in tel vi; do follow "$m-h$H-ft" "$m-h$H-sig"; done
train tel tel-h$H-sig "${STEPS_TEL_SIG:-10980}" --lr 6e-4 --under-weight 1.5 --signal-weight 1 --mask-weight 0.2 \
    --init "$RUNS/tel-h$H-ft"
train vi vi-h$H-sig "${STEPS_VI_SIG:-8510}" --lr 6e-4 --under-weight 1.5 --signal-weight 1 --mask-weight 0.2 \
    --init "$RUNS/vi-h$H-ft"
wait
# Stage 4: half of the signal loss of sequences with speech taken from SI-SDR instead,
# which stops the network from muting a talker under loud speech-like noise.
for m in tel vi; do follow "$m-h$H-sig" "$m-h$H-si"; done
train tel tel-h$H-si "${STEPS_TEL_SI:-4520}" --lr 3e-4 --under-weight 1.5 --signal-weight 1 --scale-invariant 0.5 \
    --mask-weight 0.3 --init "$RUNS/tel-h$H-sig"
train vi vi-h$H-si "${STEPS_VI_SI:-3210}" --lr 3e-4 --under-weight 1.5 --signal-weight 1 --scale-invariant 0.5 \
    --mask-weight 0.3 --init "$RUNS/vi-h$H-sig"
wait
$PY "$HERE/train_classifier.py" --noise "$RUNS/vi-h$H-si" --out "$RUNS/csd-si" --steps "${STEPS_CSD:-1200}" \
    --threads 2 --workers 4 --batch 16 --hops 300
# Stage 5: loud low-frequency noise (hum, brown noise, engines, drones) in a quarter of the
# noise tracks and beneath a quarter of the others, narrow-band voice-isolation mixtures as
# 8000 Hz streams arrive, and speech distortion counted twice against residual noise.
# Its runs start from stage 4's weights, which are also those of the containers shipped
# before it (tools/train/unpack_containers.py gives them back).
for m in tel vi; do follow "$m-h$H-si" "$m-h$H-lf"; done
STAGE5=(--lr 2e-4 --under-weight 1.5 --signal-weight 1 --scale-invariant 0.5 --mask-weight 0.3 --speech-weight 2
        --low-frequency 0.25)
# The shipped networks are the runs' checkpoints at about 45 % of their schedule: the
# worst clips got worse again by its end at about the same means.
train tel tel-h$H-lf 6520 "${STAGE5[@]}" --stop-after "${STEPS_TEL_LF:-2900}" --init "$RUNS/tel-h$H-si"
train vi vi-h$H-lf 4170 "${STAGE5[@]}" --stop-after "${STEPS_VI_LF:-1780}" --narrow-band 0.2 --init "$RUNS/vi-h$H-si"
wait
# Stage 6: a talker kept whatever came before it: sequences that open with a loud event and
# silence or a faint floor, and the first second of speech weighted again. The features
# follow the containers' level release (halfLifeInSec). The shipped voice-isolation network
# is the run's checkpoint at about a quarter of its schedule (later ones muted talkers in
# loud stationary noise at 16000 Hz); the telephony network stays stage 5's, which already
# keeps a talker from the first syllable and after loud events with the release.
follow "vi-h$H-lf" "vi-h$H-ev"
train vi vi-h$H-ev 2040 --lr 1.5e-4 --under-weight 1.5 --signal-weight 1 --scale-invariant 0.5 --mask-weight 0.3 \
    --speech-weight 2 --low-frequency 0.25 --narrow-band 0.2 --events 0.15 --onset-weight 1 \
    --stop-after "${STEPS_VI_EV:-500}" --init "$RUNS/vi-h$H-lf"
wait
# Stage 7: both networks, streams that start anywhere (windows cut at random points of longer
# streams, often mid-word) and a talker after a ringtone, chord, alarm or music at everyday
# levels followed by silence, a faint floor or the talker's own noise; stage 6's loud events
# in fewer sequences, and more noise-only sequences. The step counts are what 80 minutes
# gave on the development machine.
follow "vi-h$H-ev" "vi-h$H-st"
follow "tel-h$H-lf" "tel-h$H-st"
STAGE7=(--under-weight 1.5 --signal-weight 1 --scale-invariant 0.5 --mask-weight 0.3 --speech-weight 2
        --low-frequency 0.25 --events 0.1 --onset-weight 1 --random-cut 0.7 --cues 0.2 --noise-only 0.12)
train tel tel-h$H-st "${STEPS_TEL_ST:-2447}" --lr 1.5e-4 "${STAGE7[@]}" --init "$RUNS/tel-h$H-lf"
train vi vi-h$H-st "${STEPS_VI_ST:-2278}" --lr 1.5e-4 "${STAGE7[@]}" --narrow-band 0.2 --init "$RUNS/vi-h$H-ev"
wait
# The shipped networks: 25 more minutes at a lower rate from the ends of those runs.
follow "vi-h$H-st" "vi-h$H-st2"
follow "tel-h$H-st" "tel-h$H-st2"
train tel tel-h$H-st2 "${STEPS_TEL_ST2:-1573}" --lr 1e-4 "${STAGE7[@]}" --init "$RUNS/tel-h$H-st"
train vi vi-h$H-st2 "${STEPS_VI_ST2:-1379}" --lr 1e-4 "${STAGE7[@]}" --narrow-band 0.2 --init "$RUNS/vi-h$H-st"
wait
$PY "$HERE/pack_containers.py" --vi "$RUNS/vi-h$H-st2" --csd "$RUNS/csd-si" --tel "$RUNS/tel-h$H-st2" \
    --models "$ROOT/models"
