#!/usr/bin/env bash
# ensure-binfmt.sh HANDLER...: makes sure the kernel hands foreign executables to qemu-user
# through each binfmt_misc HANDLER (qemu-aarch64, qemu-arm), so that the programs the tests
# start with fork and exec run as well as the tests themselves. A missing handler is registered
# from qemu-user-binfmt's /usr/lib/binfmt.d/HANDLER.conf, after mounting binfmt_misc if needed.
# That takes root; otherwise the script prints the commands and fails. Handlers registered
# already (by systemd-binfmt, binfmt-support or qemu-user-static) are left as they are.
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc

run() {
  if [[ $(id -u) -eq 0 ]]; then
    echo "binfmt_misc: $1"
    sh -c "$1"
  else
    echo "binfmt_misc is not ready for ${handlers[*]}. As root, run:" >&2
    echo "  $1" >&2
    exit 1
  fi
}

handlers=("$@")
[[ -e $binfmt/register ]] || run "mount -t binfmt_misc binfmt_misc $binfmt"
for handler in "${handlers[@]}"; do
  entry=$binfmt/$handler
  if [[ ! -e $entry ]]; then
    conf=/usr/lib/binfmt.d/$handler.conf
    if [[ ! -r $conf ]]; then
      echo "$conf not found (Debian: apt-get install qemu-user-binfmt)" >&2
      exit 1
    fi
    run "cat $conf > $binfmt/register"
  elif [[ $(head -n 1 "$entry") != enabled ]]; then
    run "echo 1 > $entry"
  fi
  # Without the F flag the kernel opens the interpreter at each exec, so it must exist here.
  interpreter=$(sed -n 's/^interpreter //p' "$entry")
  if ! grep -q '^flags:.*F' "$entry" && [[ ! -x $interpreter ]]; then
    echo "$entry: its interpreter $interpreter is missing (Debian: apt-get install qemu-user)" >&2
    exit 1
  fi
done
