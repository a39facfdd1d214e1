#!/usr/bin/env bash
# Writes stand-in built-in containers: the real presets' settings with small random
# networks. They exercise the whole path but clean nothing. The trained containers
# replace them; delete PLACEHOLDERS together with these files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool="$here/../tools/models/nc_container.py"
/usr/bin/python3 "$tool" --preset pro --random-nc 24 --random-csd 8 --seed 1 --out "$here/MUREL_OVRA_PRO_V1.oxu"
/usr/bin/python3 "$tool" --preset tel --random-nc 24 --random-csd 8 --seed 2 --out "$here/MUREL_OVRA_TEL_V2.oxu"
printf 'MUREL_OVRA_PRO_V1.oxu and MUREL_OVRA_TEL_V2.oxu are random-network stand-ins (make_placeholders.sh).\n' \
  > "$here/PLACEHOLDERS"
