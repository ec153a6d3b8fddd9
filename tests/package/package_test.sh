#!/usr/bin/env bash
# The Debian package: built with cpack, unpacked with dpkg-deb -x (not installed)
# into a folder of the build tree. Its layout, its dependencies and its
# version are checked, lintian finds no error or warning in it and no
# informational tag but those the README lists, man reports nothing on its
# manual pages, and the unpacked programs analyse a short sample tape
# with the sample station the package ships, found through --config and
# --templates; without them they still look beside their start folder.
# A build without Debian's hardening flags (-DVISTREL_HARDENING=OFF, or the
# sanitisers) lacks them on purpose: lintian's hardening tags are left out then.
# Usage: package_test.sh <build folder> <version> <sampletape program> <hardened: ON or OFF>
set -euo pipefail
build="$1" version="$2" sampletape="$3" hardened="${4:-ON}"
# The informational tags that stay (README, "Installing"): the help's caption
# keeps the misspelt word of the text it was made from, and the program name
# "parallel" lies in vistrel_batch's code as an 8-byte constant followed by
# an instruction byte, which lintian's scan of the binary's strings reads as
# one word.
allowed_tags='^(typo-in-manual-page configuartion configuration|spelling-error-in-binary configuartion configuration|spelling-error-in-binary parallelL parallel) '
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
[ "$(dpkg-deb -f "$deb" Recommends)" = parallel ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Suggests)" = slurm-client ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
command -v lintian >/dev/null || fail "lintian is not installed (bash scripts/setup.sh --for test installs it)"
unhardened=()
[ "$hardened" = ON ] || unhardened=(--suppress-tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro)
lintian --pedantic --display-info --fail-on error,warning ${unhardened[@]+"${unhardened[@]}"} "$deb" >"$folder/lintian.out" 2>"$folder/lintian.err" ||
  { cat "$folder/lintian.out" "$folder/lintian.err"; fail "lintian"; }
others="$(sed -nE 's/^[IP]: vistrel: //p' "$folder/lintian.out" | grep -Ev "$allowed_tags" || true)"
[ -z "$others" ] || fail "lintian tags the README does not list: $others"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libstdc++6 libopencv-videoio libopencv-features2d libboost-program-options libavformat; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root="$folder/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/vistrel usr/bin/vistrel_areas usr/bin/vistrel_report usr/bin/vistrel_batch \
            usr/share/vistrel/config/config.json usr/share/vistrel/input/readingHead.png \
            usr/share/vistrel/input/capstanKALMU058prova.png usr/share/doc/vistrel/README.md \
            usr/share/doc/vistrel/copyright usr/share/doc/vistrel/changelog.gz \
            usr/share/man/man1/vistrel.1.gz usr/share/man/man1/vistrel_areas.1.gz usr/share/man/man1/vistrel_report.1.gz \
            usr/share/man/man1/vistrel_batch.1.gz; do
  [ -f "$root/$file" ] || fail "missing $file"
done
[ -z "$(find "$root" -name '*.a' -o -name '*_test' -o -name sampletape)" ] || fail "build-only files packaged"
changelog="$(zcat "$root/usr/share/doc/vistrel/changelog.gz" | head -1)"
[[ "$changelog" == "vistrel ($version) "* ]] || fail "the changelog's last entry is not of $version: $changelog"
manual="$folder/vistrel.1"
zcat "$root/usr/share/man/man1/vistrel.1.gz" >"$manual"
grep -q '^\.SH "WHEN SOMETHING GOES WRONG"' "$manual" || fail "man page lacks the README section"
grep -q -- '--station-fallback' "$manual" || fail "man page lacks the options"
# troff's warnings (a line it cannot adjust or break, an unknown request), at a
# terminal's usual width and a narrow one.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  for width in 80 60; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$(basename "$page") at $width columns: $warnings"
  done
done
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
