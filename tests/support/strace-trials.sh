# strace-trials.sh, sourced by the scripts that deliver signals to a program through strace's
# signal injection: requireStrace NAME ends the script as skipped (77) where strace is missing or
# the system lets no process trace another, and turns off what cannot run under a tracer.
requireStrace() {
  if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
    echo "$1: strace is needed, and leave to trace a process" >&2
    exit 77
  fi
  # LeakSanitizer traces the process at its exit, which a process that strace traces cannot be.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}
