#!/usr/bin/env bash
# Checks a Debian package of the agent: control fields, maintainer scripts,
# the file list, the units' ExecStart, and that the binary unpacked with
# dpkg -x runs from its scratch root.
# usage: deb_test.sh PACKAGE.deb
#        deb_test.sh --build BUILD_DIR   (packages BUILD_DIR with cpack first)
set -euo pipefail

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [[ $1 == --build ]]; then
  cpack --config "$2/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
  package=$(echo "$scratch"/out/*.deb)
else
  package=$1
fi

failures=0
fail() {
  echo "$package: $*" >&2
  failures=$((failures + 1))
}

field() { dpkg-deb --field "$package" "$1"; }
[[ $(field Package) == vaxel-agent ]] || fail "Package is '$(field Package)'"
[[ $(field Section) == admin ]] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) == *'<'*@*'>' ]] || fail "Maintainer is '$(field Maintainer)'"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)
# The shared libraries the binary loads (the C++ runtime, Boost.URL and
# libargon2 are linked in; libcurl is opened at run time and named by hand).
for library in libc6 libcurl4 libsodium23; do
  [[ ", $depends," == *", $library "* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb --control "$package" "$scratch/control"
[[ ! -e $scratch/control/conffiles ]] || fail "declares conffiles: $(cat "$scratch/control/conffiles")"
for script in postinst prerm postrm; do
  [[ -x $scratch/control/$script ]] || fail "maintainer script $script missing or not executable"
done

root=$scratch/root
dpkg-deb --extract "$package" "$root"
binary=$(find "$root" -path '*/bin/vaxel-agent' -type f | head -1)
[[ -n $binary ]] || { fail "no bin/vaxel-agent"; exit 1; }
prefix=${binary#"$root"}
prefix=${prefix%/bin/vaxel-agent}

expected=(
  "bin/vaxel-agent"
  "lib/systemd/system/vaxel-agent.service"
  "lib/systemd/user/vaxel-agent.service"
  "lib/sysusers.d/vaxel-agent.conf"
  "share/bash-completion/completions/vaxel-agent"
  "share/doc/vaxel-agent/README.md"
  "share/doc/vaxel-agent/install.md"
  "share/man/man1/vaxel-agent.1"
)
actual=$(cd "$root$prefix" && find . -type f | sed 's|^\./||' | sort)
if [[ $actual != "$(printf '%s\n' "${expected[@]}")" ]]; then
  fail "files under $prefix differ from the expected list:"
  diff <(printf '%s\n' "${expected[@]}") <(echo "$actual") >&2 || true
fi
[[ -z $(cd "$root" && find . -type f | grep -v "^\.$prefix/") ]] || fail "files outside $prefix"

grep -qx "ExecStart=$prefix/bin/vaxel-agent --config-dir /var/lib/vaxel-agent serve" \
  "$root$prefix/lib/systemd/system/vaxel-agent.service" || fail "system unit's ExecStart"
grep -qx "ExecStart=$prefix/bin/vaxel-agent serve" \
  "$root$prefix/lib/systemd/user/vaxel-agent.service" || fail "user unit's ExecStart"

if ! help=$(env -i PATH=/usr/bin:/bin "$root$prefix/bin/vaxel-agent" --help 2>&1); then
  fail "vaxel-agent --help failed: $help"
elif [[ $(head -1 <<<"$help") != "VAXEL device login agent for local Tolva" ]]; then
  fail "unexpected help: $help"
fi

if ((failures == 0)); then echo "$package: ok (prefix $prefix)"; fi
exit $((failures > 0))
