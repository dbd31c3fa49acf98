#!/usr/bin/env bash
# make-fleet.sh DEVICES NEWEST OLDER: prints the reports of a fleet of DEVICES devices as a
# stream of DEVICE<TAB>LINE lines, from NEWEST and OLDER, the lines two manifests give (as
# check prints them). Of every 20 devices 14 are current, 3 behind (OLDER's lines), 1 runs one
# record whose fields differ, 1 lacks a record, and 1 failed (status 3, or cut short in the
# middle), so that every path of the fleet view is taken.
set -euo pipefail
devices=${1:?usage: make-fleet.sh DEVICES NEWEST OLDER}
newest=${2:?usage: make-fleet.sh DEVICES NEWEST OLDER}
older=${3:?usage: make-fleet.sh DEVICES NEWEST OLDER}
awk -v devices="$devices" '
  FNR == 1 { file++ }
  file == 1 { n[++nn] = $0 }
  file == 2 { o[++on] = $0 }
  END {
    for (d = 0; d < devices; d++) {
      name = sprintf("device-%06d", d)
      kind = d % 20
      if (kind < 14 || kind == 17 || kind == 18) {
        for (i = 1; i <= nn; i++) {
          line = n[i]
          if (kind == 17 && i == 5) line = substr(line, 1, length(line) - 1) "0"
          if (kind == 18 && i == 9) continue
          print name "\t" line
        }
      } else if (kind < 17) {
        for (i = 1; i <= on; i++) print name "\t" o[i]
      } else if (d % 40 == 19) {
        print name "\tstatus=3"
      } else {
        for (i = 1; i <= nn / 2; i++) print name "\t" n[i]
      }
    }
  }' "$newest" "$older"
