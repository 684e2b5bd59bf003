#!/usr/bin/env bash
# Installs the build into a scratch prefix with a registry of its own, builds
# the hosts in this folder against the installed header through pkg-config
# only, and runs them. Arguments: BUILD_DIR SOURCE_DIR [EXTRA_CXXFLAGS...]
set -euo pipefail
build=$1
src=$2
shift 2
extra=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
export VEK_COM_REGISTRY="$work/registry"

# Installing with VEK_COM_REGISTRY set registers the installed modules.
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
grep -q "Registered: .*VekRorizIzud3.so" "$work/install.log" || { echo "install did not register the module"; cat "$work/install.log"; exit 1; }
# The codec plugin sits in its own folder beside the modules and is no module itself.
[[ -f "$prefix/lib/VekRorizIzud3/codecs/libvekcodecs.so" ]] || { echo "the codec plugin was not installed"; exit 1; }
if grep -q "Registered: .*libvekcodecs.so" "$work/install.log"; then echo "the codec plugin was registered as a module"; exit 1; fi

# The README's example host, taken from the README itself so that it cannot go stale.
awk '/<!-- example-host -->/{found=1; next} found && /^```cpp/{copy=1; next} copy && /^```/{exit} copy' \
  "$src/README.md" >"$work/example_host.cpp"
[[ -s "$work/example_host.cpp" ]] || { echo "no example host in README.md"; exit 1; }
cp "$src/tests/host/host_check.cpp" "$work/host_check.cpp"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig"
flags=$(pkg-config --cflags --libs VekRorizIzud3)
for host in example_host host_check; do
  c++ "${extra[@]}" "$work/$host.cpp" $flags -o "$work/$host"
done

"$prefix/bin/vekregsvr" --list | tee "$work/list.txt"
for progid in VekRorizIzud3.RorizIzud3.1 VekRorizIzud3.AudioInfo.1 VekRorizIzud3.AudioFileInformation3.1; do
  grep -q "$progid" "$work/list.txt" || { echo "missing $progid in the registry listing"; exit 1; }
done

# A compressed file, which the installed converter decodes with the installed plugin.
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5" \
  -ac 2 -c:a libmp3lame -b:a 128k "$work/tone.mp3"

"$work/example_host"
"$work/host_check" "$prefix" "$work/tone.mp3"

# After unregistration the classes are gone again.
"$prefix/bin/vekregsvr" /s /u "$prefix/lib/VekRorizIzud3/VekRorizIzud3.so"
"$work/host_check" --expect-unregistered
echo "host test passed"
