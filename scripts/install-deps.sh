#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing; installs
# nothing and asks for nothing when all are there. Where another process
# (an unattended upgrade, another install) holds the package manager's lock,
# it waits for it up to ten minutes, and says so.
set -euo pipefail
missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
echo "(waiting up to 10 minutes for the package manager's lock, should another process hold it)"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
lock_wait=600
apt=(apt-get -o DPkg::Lock::Timeout=$lock_wait)

# apt-get install waits for the lock itself; apt-get update does not wait for
# the lock of its package lists, so it is tried again until the time is up.
deadline=$((SECONDS + lock_wait))
told=
until said=$("${as_root[@]}" "${apt[@]}" update -qq 2>&1); do
  if ! grep -q 'Could not get lock' <<<"$said" || [ $SECONDS -ge $deadline ]; then
    printf '%s\n' "$said" >&2
    exit 1
  fi
  if [ -z "$told" ]; then
    echo "Waiting for the package manager's lock, which another process holds..."
    told=1
  fi
  sleep 5
done
[ -n "$said" ] && printf '%s\n' "$said"
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" "${apt[@]}" install -y -qq "${missing[@]}"
