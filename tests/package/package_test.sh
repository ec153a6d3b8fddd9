#!/usr/bin/env bash
# The Debian package: built with cpack, unpacked with dpkg-deb -x (not installed)
# into a folder of the build tree. Its layout, its dependencies and its
# version are checked, and the unpacked programs analyse a short sample tape
# with the sample station the package ships, found through --config and
# --templates; without them they still look beside their start folder.
# Usage: package_test.sh <build folder> <version> <sampletape program>
set -euo pipefail
build="$1" version="$2" sampletape="$3"
folder="$build/tests/test_folders/package.$$"
rm -rf "$folder"
mkdir -p "$folder"
trap 'rm -rf "$folder"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$folder/out" >"$folder/cpack.log" 2>&1 ||
  { cat "$folder/cpack.log"; fail "cpack"; }
deb="$folder/out/vistrel_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package named $(basename "$deb"): $(ls "$folder/out")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libstdc++6 libopencv-videoio libopencv-features2d libboost-program-options libavformat; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root="$folder/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/vistrel usr/bin/vistrel_areas usr/bin/vistrel_report usr/bin/vistrel_batch \
            usr/share/vistrel/config/config.json usr/share/vistrel/input/readingHead.png \
            usr/share/vistrel/input/capstanKALMU058prova.png usr/share/doc/vistrel/README.md \
            usr/share/man/man1/vistrel.1 usr/share/man/man1/vistrel_areas.1 usr/share/man/man1/vistrel_report.1 \
            usr/share/man/man1/vistrel_batch.1; do
  [ -f "$root/$file" ] || fail "missing $file"
done
[ -z "$(find "$root" -name '*.a' -o -name '*_test' -o -name sampletape)" ] || fail "build-only files packaged"
grep -q '^\.SH "WHEN SOMETHING GOES WRONG"' "$root/usr/share/man/man1/vistrel.1" || fail "man page lacks the README section"
grep -q -- '--station-fallback' "$root/usr/share/man/man1/vistrel.1" || fail "man page lacks the options"
for program in vistrel vistrel_areas vistrel_report vistrel_batch; do
  if ldd "$root/usr/bin/$program" | grep -q 'not found'; then fail "$program: $(ldd "$root/usr/bin/$program" | grep 'not found')"; fi
  [ "$("$root/usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version"
done

# The station beside the working folder; the sample tape the shipped
# configuration and templates were made for, 4 seconds of it.
station="$folder/station"
mkdir -p "$station/run" "$station/AreaJSONs/Auto"
"$sampletape" --working "$station/sample" --seconds 4 --no-events --templates "$folder/made" >/dev/null
share="$root/usr/share/vistrel"
cd "$station/run"
if "$root/usr/bin/vistrel" >"$folder/own.out" 2>"$folder/own.err"; then fail "ran without a configuration"; fi
grep -q '\.\./config/config.json cannot be found or opened\.' "$folder/own.err" || fail "$(cat "$folder/own.err")"

mkdir -p "$station/sample/temp/sample_tape.mp4"
cp "$station/sample/temp/sample_tape/Corvath_IrregularityFileOutput1.json" "$station/sample/temp/sample_tape.mp4/"
"$root/usr/bin/vistrel_areas" --config "$share/config/config.json" --templates "$share/input" \
  --area-folder "$station" --save-station "$station/station.json" >"$folder/areas.out" 2>&1 ||
  { cat "$folder/areas.out"; fail "vistrel_areas"; }
"$root/usr/bin/vistrel" --config "$share/config/config.json" --templates "$share/input" --area-folder "$station" \
  >"$folder/run.out" 2>&1 || { tail -20 "$folder/run.out"; fail "vistrel"; }
record="$station/sample/temp/sample_tape/vistrel_run.json"
grep -q '"Outcome":"ok"' "$record" || fail "run record: $(cat "$record")"
grep -q "\"Version\":\"$version\"" "$record" || fail "run record version"
[ -f "$station/AreaJSONs/Auto/sample_tape.json" ] && [ -f "$station/station.json" ] || fail "area or station file"
"$root/usr/bin/vistrel_report" "$station/sample/temp/sample_tape" >"$folder/report.out" 2>&1 ||
  { cat "$folder/report.out"; fail "vistrel_report"; }
[ -f "$station/sample/temp/sample_tape/report.html" ] || fail "no report"
echo "package $(basename "$deb") unpacked and run: Depends: $depends"
