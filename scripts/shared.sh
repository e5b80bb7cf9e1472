# What the scripts in this folder share; sourced by them, not run.

# Runs a command as root: through sudo unless we are root already.
as_root() {
  if [[ $(id -u) -ne 0 ]]; then sudo "$@"; else "$@"; fi
}

# Prints, one a line, those of the given Debian packages that are not
# installed yet.
missing_packages() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

# Installs the given Debian packages without asking and without their
# recommendations; the package lists are the caller's to refresh.
install_packages() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}

# The folder of this program's caches outside the clone, one per machine:
# $VELMORA_CACHE_DIR, or velmora-launcher in the user's cache folder.
cache_root() {
  echo "${VELMORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-launcher}"
}

# Takes the lock of a cache folder (made if missing) for the rest of the
# calling script, waiting while another script holds it: two builds on one
# machine fill a cache once.
lock_cache() {
  mkdir -p "$1"
  exec 9>"$1/.lock"
  flock 9
}
