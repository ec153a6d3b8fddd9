#!/usr/bin/env bash
# scripts/setup.sh with apt-get, dpkg-query and sudo replaced by stand-ins
# that record what would be installed: the run command gets what running
# needs and not the test services, the test command gets those too, and a
# machine that has everything is left alone.
# Usage: setup_test.sh <setup.sh> <folder for test folders>
set -euo pipefail
setup="$1"
folder="$2/setup.$$"
rm -rf "$folder"
mkdir -p "$folder/bin"
trap 'rm -rf "$folder"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# dpkg-query: a package is installed when its name is in installed.txt.
cat >"$folder/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
grep -qx "${@: -1}" "$STUB_FOLDER/installed.txt" && printf 'install ok installed'
exit 0
STUB
cat >"$folder/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
[ "$1" = update ] && exit 0
for p in "$@"; do [[ "$p" == -* || "$p" == install ]] || echo "$p"; done >>"$STUB_FOLDER/installed.txt"
STUB
printf '#!/usr/bin/env bash\n"$@"\n' >"$folder/bin/sudo"
chmod +x "$folder/bin/"*
export STUB_FOLDER="$folder" PATH="$folder/bin:$PATH"

installed_for() {
  : >"$folder/installed.txt"
  bash "$setup" "$@" >/dev/null
  sort "$folder/installed.txt"
}
has() { grep -qx "$2" <<<"$1" || fail "$3 lacks $2: $(echo $1)"; }
lacks() { ! grep -qx "$2" <<<"$1" || fail "$3 installs $2"; }

run="$(installed_for --for run)"
for p in cmake libopencv-dev help2man dpkg-dev parallel; do has "$run" "$p" "--for run"; done
for p in chromium slurm-wlm munge lintian ffmpeg; do lacks "$run" "$p" "--for run"; done
test="$(installed_for --for test)"
for p in cmake parallel chromium slurm-wlm munge lintian man-db ffmpeg; do has "$test" "$p" "--for test"; done
build="$(installed_for --for build)"
has "$build" cmake "--for build"
lacks "$build" parallel "--for build"
[ "$(installed_for)" = "$test" ] || fail "without --for it does not install what --for test does"

# Everything there: nothing is installed, nothing said.
sort -u "$folder/installed.txt" -o "$folder/installed.txt"
before="$(cat "$folder/installed.txt")"
said="$(bash "$setup" --for test)"
[ -z "$said" ] && [ "$(cat "$folder/installed.txt")" = "$before" ] || fail "installed again: $said"
# Half there: only the rest.
grep -vx lintian "$folder/installed.txt" >"$folder/less.txt"
mv "$folder/less.txt" "$folder/installed.txt"
[ "$(bash "$setup" --for test)" = "Installing: lintian" ] || fail "a second run did not install just lintian"

if bash "$setup" --for everything 2>/dev/null; then fail "an unknown purpose was accepted"; fi
echo "setup.sh: --for run $(wc -l <<<"$run") packages, --for test $(wc -l <<<"$test")"
