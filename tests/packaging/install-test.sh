#!/usr/bin/env bash
# install-test.sh BUILD_DIR: installs BUILD_DIR into an empty prefix and checks that exactly the
# three programs, their manual pages and the bash and zsh completions arrive, and that the
# installed operator's tool and installer run.
set -euo pipefail
build=${1:?usage: install-test.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
# GNUInstallDirs may choose lib64 or a multiarch libdir, but nothing should land there.
expected=$(printf '%s\n' bin/business-inspect bin/business-install bin/business-provision \
  share/bash-completion/completions/business-provision share/zsh/site-functions/_business-provision \
  share/man/man1/business-inspect.1 share/man/man1/business-provision.1 \
  share/man/man8/business-install.8 | sort)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
if [[ $installed != "$expected" ]]; then
  echo "installed files differ from the expected ones:" >&2
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  exit 1
fi
for program in business-inspect business-install business-provision; do
  [[ -x $prefix/bin/$program ]] || { echo "bin/$program is not executable" >&2; exit 1; }
done
"$prefix/bin/business-provision" --help >/dev/null
"$prefix/bin/business-install" --help >/dev/null
# compinit finds the installed zsh completion in site-functions and binds it to the program.
if command -v zsh >/dev/null; then
  site=$prefix/share/zsh/site-functions
  zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -D
    [[ ${_comps[business-provision]} == _business-provision ]]' zsh "$site" ||
    { echo "zsh does not load $site/_business-provision" >&2; exit 1; }
fi
echo "install: $(wc -l <<<"$installed") files in place"
