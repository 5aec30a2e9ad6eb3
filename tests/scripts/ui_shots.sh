#!/usr/bin/env bash
# Screenshots of the nodes panel, the settings cards and the dialogs in the client's real window,
# in both languages, under a private Xvfb display: natively, or the Windows build under Wine.
#   tests/scripts/ui_shots.sh BUILD_DIR OUT_DIR [wine]
# Writes OUT_DIR/<scene>_<lang>.png. Under Wine the prefix gets the machine's DejaVu fonts in
# place of the Windows fonts the client asks for (consola, consolab, seguisym), as Wine has none.
set -euo pipefail
build=$(cd "${1:?usage: ui_shots.sh BUILD_DIR OUT_DIR [wine]}" && pwd)
out=${2:?usage: ui_shots.sh BUILD_DIR OUT_DIR [wine]}
mode=${3:-native}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# Debian's ImageMagick by its own name first: a plain "convert" earlier on PATH may be another program.
convert=$(command -v convert-im6.q16 || command -v convert)

xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true' EXIT
# The server picks a free display number and says which.
exec 9< <(Xvfb -displayfd 1 -screen 0 1200x1000x24 -nolisten tcp 2>/dev/null & echo "pid $!")
for _ in 1 2; do
  read -r -t 30 word rest <&9
  if [ "$word" = pid ]; then xvfb=$rest; else export DISPLAY=":$word"; fi
done
display=$DISPLAY
# The pointer to a corner, so that nothing shows as hovered.
python3 "$(dirname "$0")/../../scripts/xhelper.py" warp 2 2
# A sanitized build's run ends with the GL driver's leaks at exit; they are not ours to judge here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

if [ "$mode" = wine ]; then
  export WINEPREFIX="$build/shots-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  [ -d "$WINEPREFIX/drive_c/windows/Fonts" ] || timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
  fonts="$WINEPREFIX/drive_c/windows/Fonts" dejavu=/usr/share/fonts/truetype/dejavu
  mkdir -p "$fonts"
  cp "$dejavu/DejaVuSansMono.ttf" "$fonts/consola.ttf"
  cp "$dejavu/DejaVuSansMono-Bold.ttf" "$fonts/consolab.ttf"
  cp "$dejavu/DejaVuSans.ttf" "$fonts/seguisym.ttf"
fi

for lang in en ru; do
  if [ "$mode" = wine ]; then
    coproc SHOTS { wine "$build/tests/fixtures/ui_shots.exe" "Z:$build/assets" "$lang" 2>&1; }
  else
    coproc SHOTS { "$build/tests/fixtures/ui_shots" "$build/assets" "$lang" 2>&1; }
  fi
  pid=$SHOTS_PID
  while read -r word name <&"${SHOTS[0]}"; do
    name=${name%$'\r'}  # Wine's console ends lines with CR LF
    if [ "$word" != SHOT ]; then echo "ui_shots: $word $name" >&2; continue; fi
    full="$out/.full.png"
    import -display "$display" -window root "$full"
    # The window is the only thing on the black screen: cut it out. Under Wine the notification
    # area's own small window sits in the top left corner, far from the centred client: blacked out.
    if [ "$mode" = wine ]; then "$convert" "$full" -fill black -draw "rectangle 0,0 240,48" "$full"; fi
    geometry=$("$convert" "$full" -fuzz 1% -trim -format "%wx%h%X%Y" info:)
    "$convert" "$full" -crop "$geometry" +repage "$out/${name}_$lang.png"
    echo "$out/${name}_$lang.png ($geometry)"
    echo next >&"${SHOTS[1]}"
  done
  wait "$pid" || { echo "ui_shots: $lang run failed" >&2; exit 1; }
done
rm -f "$out/.full.png"
