#!/bin/bash
# Fetches the speech and noise sources for training and unpacks them into a cache
# folder outside the repository ($MUREL_DATA_DIR, default ~/.cache/murel-data; tools/train/data_dir.py).
# Idempotent: packages already unpacked are skipped. Needs root for apt-get.
#
#   tools/train/fetch_data.sh            # everything
#   tools/train/fetch_data.sh --no-big   # leave out 0ad-data (1.3 GB)
set -euo pipefail

DATA_DIR=$(/usr/bin/python3 "$(dirname "$0")/data_dir.py")
mkdir -p "$DATA_DIR/debs" "$DATA_DIR/pkg"

WITH_BIG=1
[[ "${1:-}" == "--no-big" ]] && WITH_BIG=0

# Tools used to decode and synthesise audio.
TOOLS=(ffmpeg espeak-ng flite unzip)
missing=()
for t in "${TOOLS[@]}"; do
    dpkg -s "$t" >/dev/null 2>&1 || missing+=("$t")
done
if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

SPEECH=(klettres-data fillets-ng-data-cs fillets-ng-data-nl asterisk-prompt-it-menardi-wav
        asterisk-prompt-fr-armelle asterisk-prompt-es-co codec2-examples gcin-voice)
NOISE=(ufoai-sound megaglest-data bucklespring-data lincity-ng-data lmms-common hedgewars-data
       tuxtype-data openttd-opensfx colobot-common-sounds openclonk-data)
((WITH_BIG)) && NOISE+=(0ad-data)

updated=0
for p in "${SPEECH[@]}" "${NOISE[@]}"; do
    dest="$DATA_DIR/pkg/$p"
    [[ -f "$dest/.done" ]] && continue
    if ((!updated)); then apt-get update -qq; updated=1; fi
    (cd "$DATA_DIR/debs" && ls "${p}"_*.deb >/dev/null 2>&1 || apt-get download -qq "$p")
    rm -rf "$dest"; mkdir -p "$dest"
    for deb in "$DATA_DIR/debs/${p}"_*.deb; do dpkg-deb -x "$deb" "$dest"; done
    touch "$dest/.done"
    echo "unpacked $p"
done

# Archives that hold audio: 0ad's public.zip and ufoai's .pk3 files are zip files.
unzip_audio() {  # archive, target folder
    [[ -f "$2/.done" ]] && return 0
    mkdir -p "$2"
    unzip -qq -o "$1" '*.ogg' '*.wav' '*.OGG' '*.WAV' -d "$2" 2>/dev/null || true
    touch "$2/.done"
}
if [[ -d "$DATA_DIR/pkg/0ad-data" ]]; then
    zip=$(find "$DATA_DIR/pkg/0ad-data" -name public.zip | head -1)
    [[ -n "$zip" ]] && unzip_audio "$zip" "$DATA_DIR/unzipped/0ad"
fi
for pk3 in $(find "$DATA_DIR/pkg/ufoai-sound" -name '*.pk3' 2>/dev/null); do
    unzip_audio "$pk3" "$DATA_DIR/unzipped/ufoai/$(basename "$pk3" .pk3)"
done
echo "data in $DATA_DIR"
