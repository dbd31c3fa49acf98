#!/usr/bin/env bash
# ensure-packages.sh PACKAGE...: makes sure the Debian packages are installed; NAME:ARCH names
# a package of another architecture. As root it installs the missing ones, enabling their
# architectures first; otherwise it prints the commands that would and fails.
set -euo pipefail

# NAME alone is the host's package (or an architecture-independent one): with other
# architectures enabled, dpkg may hold NAME for several of them.
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} architecture=$native
  [[ $1 == *:* ]] && architecture=${1##*:}
  local lines
  lines=$(dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null || true)
  grep -Eqx "($architecture|all) install ok installed" <<<"$lines"
}

missing=()
for package in "$@"; do
  installed "$package" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# A package named NAME:ARCH of another architecture needs that architecture enabled in dpkg.
known=" $native $(dpkg --print-foreign-architectures | tr '\n' ' ') "
architectures=()
for package in "${missing[@]}"; do
  [[ $package == *:* ]] || continue
  architecture=${package##*:}
  [[ $known == *" $architecture "* ]] && continue
  architectures+=("$architecture")
  known+="$architecture "
done

if [[ $(id -u) -eq 0 ]]; then
  for architecture in "${architectures[@]}"; do
    echo "Adding the architecture $architecture to dpkg"
    dpkg --add-architecture "$architecture"
  done
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Install them with:" >&2
  for architecture in "${architectures[@]}"; do
    echo "  sudo dpkg --add-architecture $architecture" >&2
  done
  [[ ${#architectures[@]} -eq 0 ]] || echo "  sudo apt-get update" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
