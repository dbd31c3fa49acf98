#!/usr/bin/env bash
# ensure-binfmt.sh HANDLER...: makes sure the kernel hands foreign executables to qemu-user
# through each binfmt_misc HANDLER (qemu-aarch64, qemu-arm), so that the programs the tests
# start with fork and exec run as well as the tests themselves. A missing handler is registered
# from qemu-user-binfmt's /usr/lib/binfmt.d/HANDLER.conf, after mounting binfmt_misc if needed.
# That takes root; otherwise the script prints the commands and fails. Handlers registered
# already (by systemd-binfmt, binfmt-support or qemu-user-static) are left as they are.
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc

commands=()
mounted=true
if [[ ! -e $binfmt/register ]]; then
  mounted=false
  commands+=("mount -t binfmt_misc binfmt_misc $binfmt")
fi
for handler in "$@"; do
  entry=$binfmt/$handler
  if ! $mounted || [[ ! -e $entry ]]; then
    conf=/usr/lib/binfmt.d/$handler.conf
    if [[ ! -r $conf ]]; then
      echo "$conf not found (Debian: apt-get install qemu-user-binfmt)" >&2
      exit 1
    fi
    commands+=("cat $conf > $binfmt/register")
  elif [[ $(head -n 1 "$entry") != enabled ]]; then
    commands+=("echo 1 > $entry")
  fi
done

if [[ ${#commands[@]} -gt 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "binfmt_misc is not ready for $*. As root, run:" >&2
    printf '  %s\n' "${commands[@]}" >&2
    exit 1
  fi
  for command in "${commands[@]}"; do
    echo "binfmt_misc: $command"
    sh -c "$command"
  done
fi

# Without the F flag the kernel opens the interpreter at each exec, so it must exist here.
for handler in "$@"; do
  entry=$binfmt/$handler
  interpreter=$(sed -n 's/^interpreter //p' "$entry")
  if ! grep -q '^flags:.*F' "$entry" && [[ ! -x $interpreter ]]; then
    echo "$entry: its interpreter $interpreter is missing (Debian: apt-get install qemu-user)" >&2
    exit 1
  fi
done
