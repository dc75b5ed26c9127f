#!/usr/bin/env bash
# The updater on a 200 MB package, against the system's own tools:
#   verification throughput against b2sum on the same bytes (goal >= 0.9);
#   extraction from memory against tar -xzf of the same file (goal <= 1.1 x time);
#   peak memory of a download from a local server (goal <= 1.3 x package size).
#
#   bench/updates/run.sh BUILD_DIR [WORK_DIR]
set -euo pipefail

build="$(cd "${1:?usage: run.sh BUILD_DIR [WORK_DIR]}" && pwd)"
work="${2:-$(mktemp -d)}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bench="$build/bench/updates/bench_updates"
[ -x "$bench" ] || { echo "build bench_updates first (ninja -C $build bench_updates)" >&2; exit 1; }
mkdir -p "$work"
cd "$work"

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [ ! -f pkg.tar.gz ]; then
  echo "making the package in $work"
  rm -rf src && mkdir -p src/varno/bin src/varno/share
  # A mix like a real bundle: binaries that do not compress, text that does.
  for i in $(seq 1 60); do head -c $((2 * 1024 * 1024)) /dev/urandom > "src/varno/bin/blob$i"; done
  for i in $(seq 1 4000); do head -c $((19 * 1024)) /dev/urandom | base64 > "src/varno/share/text$i"; done
  tar -czf pkg.tar.gz -C src varno
  rm -rf src
fi
size=$(stat -c %s pkg.tar.gz)
echo "package: $((size / 1024 / 1024)) MiB compressed"

if [ ! -f key.pub ]; then minisign -G -W -p key.pub -s key.key >/dev/null; fi
minisign -S -s key.key -m pkg.tar.gz -x pkg.minisig -t "$(printf 'timestamp:0\tversion:1.0.0')" >/dev/null
base64 -w0 pkg.minisig > sig.b64
base64 -w0 key.pub > pub.b64

echo "== verification"
b2=$(for i in 1 2 3 4 5; do /usr/bin/time -f %e b2sum pkg.tar.gz 2>&1 >/dev/null; done | median)
ours=$("$bench" verify pkg.tar.gz sig.b64 pub.b64 1.0.0 5)
awk -v s="$size" -v a="$b2" -v b="$ours" 'BEGIN {
  printf "b2sum: %.0f MB/s   ours: %.0f MB/s   ratio %.2f (goal >= 0.9)\n", s/a/1e6, s/b/1e6, a/b }'

echo "== extraction"
tars=() mems=()
for i in 1 2 3; do
  rm -rf x && mkdir x
  tars+=("$( { /usr/bin/time -f %e tar -xzf pkg.tar.gz -C x; } 2>&1 )")
  rm -rf y && mkdir y
  mems+=("$("$bench" extract pkg.tar.gz y)")
done
t=$(printf '%s\n' "${tars[@]}" | median)
m=$(printf '%s\n' "${mems[@]}" | median)
diff -r x/varno y >/dev/null && echo "same tree as tar" || echo "TREES DIFFER"
rm -rf x y
awk -v a="$t" -v b="$m" 'BEGIN { printf "tar -xzf: %.2f s   from memory: %.2f s   ratio %.2f (goal <= 1.1)\n", a, b, b/a }'

echo "== download"
echo '{"/pkg.tar.gz": [{"body_file": "'"$work"'/pkg.tar.gz"}]}' > routes.json
exec 3< <(/usr/bin/python3 "$here/../../tests/updates/fake_server.py" --routes routes.json --log /dev/null)
server=$!
read -r port <&3
read -r bytes secs before peak < <("$bench" download "http://127.0.0.1:$port/pkg.tar.gz" sig.b64 pub.b64 1.0.0)
kill "$server"
awk -v s="$bytes" -v b="$before" -v p="$peak" -v t="$secs" 'BEGIN {
  printf "downloaded %.0f MiB in %.2f s; peak RSS %.0f MiB (%.2f x package), %.2f x over the %.0f MiB before (goal <= 1.3)\n",
    s/1048576, t, p/1024, p*1024/s, (p-b)*1024/s, b/1024 }'
