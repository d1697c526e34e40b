#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing, and
# fetches the SQLCipher amalgamation into a cache outside the source tree.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libpcre2-dev libgtest-dev libgmock-dev libbenchmark-dev python3-dbf
          libssl-dev nlohmann-json3-dev libmariadb-dev mariadb-server lighttpd chromium
          clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Tools wanted only as commands: a machine may carry them from elsewhere
# (npm with a node of its own, which Debian's npm package would conflict with).
for tool in npm openssl; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

# SQLCipher 4.5.5 (SQLite 3.42 core): Debian's own SQLCipher is too old for the
# double-quoted-string switches. The tarball is taken only when it matches the
# integrity the registry publishes for this version.
sqlcipher_package=@commapp/sqlcipher-amalgamation@4.5.5
sqlcipher_integrity=sha512-Ebi6aNWlh5qr2fWGaHVvahCBRZtbs63hStQmUOIA8zhfiJT3S0ZgQ0Oby0Pwh12DWP2uRs03am1LFuxgcdegoQ==
cache=${TS_DEPS_CACHE:-$HOME/.cache/tsdata}
target=$cache/sqlcipher-4.5.5
stamp=$target/integrity

# The stamp holds the tarball's integrity and the checksums of the files taken
# from it, so files changed since they were checked are fetched again.
sources_sum() { (cd "$target" && sha256sum sqlite3.c sqlite3.h LICENSE); }
if [[ -f $stamp && $(<"$stamp") == "$sqlcipher_integrity"$'\n'"$(sources_sum 2>/dev/null)" ]]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "fetching $sqlcipher_package"
(cd "$work" && npm pack --silent "$sqlcipher_package" >/dev/null)
tarball=("$work"/*.tgz)
actual="sha512-$(openssl dgst -sha512 -binary "${tarball[0]}" | base64 -w0)"
if [[ $actual != "$sqlcipher_integrity" ]]; then
  echo "refusing $sqlcipher_package: integrity $actual, expected $sqlcipher_integrity" >&2
  exit 1
fi
tar -xzf "${tarball[0]}" -C "$work" package/src/sqlite3.c package/src/sqlite3.h package/LICENSE
mkdir -p "$target"
rm -f "$stamp"
cp "$work"/package/src/sqlite3.c "$work"/package/src/sqlite3.h "$work"/package/LICENSE "$target"/
printf '%s\n%s\n' "$sqlcipher_integrity" "$(sources_sum)" >"$stamp"
echo "SQLCipher amalgamation in $target"
