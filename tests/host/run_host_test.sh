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

"$work/example_host"
"$work/host_check" "$prefix"

# After unregistration the classes are gone again.
"$prefix/bin/vekregsvr" /s /u "$prefix/lib/VekRorizIzud3/VekRorizIzud3.so"
"$work/host_check" --expect-unregistered
echo "host test passed"
