#!/usr/bin/env bash
# install-check BUILD_DIR: installs the build into a scratch DESTDIR under /usr and runs the installed
# program from there, with neither the build tree nor the sources on its paths: the version, a snapshot
# (fonts beside the executable), a Vulkan frame (shader programs beside it), the desktop entry and the
# terminal type description.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr > "$scratch/install.log" \
  || { cat "$scratch/install.log"; fail "cmake --install failed"; }
usr=$scratch/root/usr
mkdir -p "$scratch/home" "$scratch/run"
cd "$scratch/run"

# The installed command alone: a clean user, a search path of the system and the installed bin/, the
# system's fonts.
unset FONTCONFIG_FILE
for variable in $(env | sed -n 's/^\(HALCYRUNE_[A-Za-z0-9_]*\)=.*/\1/p'); do unset "$variable"; done
run() {
  env -u APPIMAGE PATH="$usr/bin:/usr/bin:/bin" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home" SHELL=/bin/sh \
    "$@"
}
[[ -x "$usr/bin/halcyrune-linux" ]] || fail "no bin/halcyrune-linux"
[[ -L "$usr/bin/halcyrune-linux" ]] || fail "bin/halcyrune-linux is no link into lib/halcyrune"

version=$(run halcyrune-linux --version) || fail "--version failed"
[[ "$version" == "halcyrune-linux "* ]] || fail "--version printed '$version'"

printf '[font]\nsize = 12\n' > config.toml
run halcyrune-linux --snapshot shot.png --config config.toml --feed 'installed\r\n' --columns 20 --rows 4 > snapshot.log 2>&1 \
  || { cat snapshot.log; fail "--snapshot failed"; }
[[ $(head -c 8 shot.png | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "--snapshot wrote no PNG"

# With a fontconfig that knows no font at all, JetBrains Mono can only come from the file beside the
# executable (without it the built-in GNU Unifont draws).
printf '<?xml version="1.0"?>\n<fontconfig><cachedir>%s/fontconfig</cachedir></fontconfig>\n' "$scratch" > fonts.conf
run FONTCONFIG_FILE="$PWD/fonts.conf" HALCYRUNE_FONT="JetBrains Mono" halcyrune-linux --dump-png sample.png > dump.log 2>&1 \
  || { cat dump.log; fail "--dump-png failed"; }
grep -q "glyph font = JetBrains Mono " dump.log || { cat dump.log; fail "the font beside the executable was not found"; }

# The shader programs load from beside the executable (without them the grid's pipelines are not built);
# a machine without a Vulkan device skips this.
if run halcyrune-linux --dump-png-vk vk.png > vk.log 2>&1; then
  [[ -s vk.png ]] || fail "--dump-png-vk wrote nothing"
elif ! grep -q "vulkan init failed" vk.log; then
  cat vk.log; fail "--dump-png-vk failed"
fi

desktop-file-validate "$usr/share/applications/io.halcyrune.Terminal.desktop" || fail "the desktop entry is not valid"
[[ -s "$usr/share/icons/hicolor/scalable/apps/io.halcyrune.Terminal.svg" ]] || fail "no icon"
[[ -s "$usr/share/doc/halcyrune/README.md" ]] || fail "no README"
infocmp -x -A "$usr/share/terminfo" xterm-halcyrune | grep -q 'Setulc=' || fail "infocmp cannot read xterm-halcyrune"
echo "install-check: PASS"
