#!/bin/sh
# Stand-in of the package manager for the installer tests, shipped inside a test archive as
# "bin/uv": "venv" makes the environment from the system python3, "pip install" only records its
# call. Files in the AI root steer it:
#   standin-fail-venv, standin-fail-pip   print five lines and fail
#   standin-slow-pip                      print a line and wait to be terminated
#   standin-slow-pip-ok                   wait to be terminated, then end well
# A slow command touches "standin-waiting" once a termination can reach it.
root="$(cd "$(dirname "$0")/.." && pwd)"
echo "$* | $UV_PYTHON_INSTALL_DIR | $UV_CACHE_DIR | $UV_NO_CONFIG | $UV_COMPILE_BYTECODE | $CMAKE_ARGS" >> "$root/standin-uv-calls.log"
fail() {
  for n in 1 2 3 4 5; do echo "uv: line $n"; echo; done
  exit 1
}
case "$1" in
venv)
  [ -e "$root/standin-fail-venv" ] && fail
  # The system's interpreter when there is one: a version manager's shim is slow to start.
  python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  exec "$python" -m venv --without-pip "$4" ;;
pip)
  [ -e "$root/standin-fail-pip" ] && fail
  if [ -e "$root/standin-slow-pip" ]; then
    echo "Resolving"
    touch "$root/standin-waiting"
    exec sleep 60
  fi
  if [ -e "$root/standin-slow-pip-ok" ]; then
    trap 'kill $waiter; exit 0' TERM
    sleep 60 >/dev/null 2>&1 &
    waiter=$!
    touch "$root/standin-waiting"
    wait
    exit 0
  fi
  mkdir -p "$UV_CACHE_DIR" && touch "$UV_CACHE_DIR/wheel" ;;
*)
  echo "stand-in uv: unknown command $1" >&2
  exit 2 ;;
esac
