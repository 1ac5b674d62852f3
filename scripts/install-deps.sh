#!/usr/bin/env bash
# Installs the Debian packages the build and tests need; installs only what is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libsodium-dev libutf8proc-dev libexpected-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libyaml-cpp-dev libncurses-dev libpq-dev postgresql
  python3 python3-pyte time nodejs tmux
  iproute2 util-linux strace dmsetup e2fsprogs mount
  dpkg-dev groff-base lintian
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm installs the agent CLIs of scripts/real-agents.sh; some nodejs builds carry it themselves.
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root or install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
