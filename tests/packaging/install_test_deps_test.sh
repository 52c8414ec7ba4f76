#!/usr/bin/env bash
# scripts/install-test-deps.sh against a stand-in apt-get and npm that log
# their calls: an install that would remove a package must stop before
# installing and name that package; one that removes nothing must update,
# install without recommended packages, then install the DOS stage's npm
# package from its lock file.
# Usage: install_test_deps_test.sh SCRIPT WORK_DIR.
set -euo pipefail
script=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin"
# apt-get -s prints what it would do: one package installed, and the
# packages in $REMOVES (made-up names) removed.
cat >"$work/bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
echo "$*" >>"$APT_LOG"
if [[ " $* " == *" -s "* ]]; then
  echo "Inst g++-multilib (4:12.2.0-3 Debian:12/stable [amd64])"
  for package in $REMOVES; do echo "Remv $package [1.0-1]"; done
fi
STAND_IN
printf '#!/usr/bin/env bash\necho "npm $*" >>"$APT_LOG"\n' >"$work/bin/npm"
# Root or not, the script must reach the stand-in.
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/npm" "$work/bin/sudo"

# Runs the script with the packages given removed; prints its messages and the apt-get calls.
run() {
  export APT_LOG="$work/apt.log" REMOVES="$1"
  rm -f "$APT_LOG"
  status=0
  output=$(PATH="$work/bin:$PATH" "$script" 2>&1) || status=$?
  calls=$(cat "$APT_LOG")
}
fail() { printf '%s\n--- output:\n%s\n--- apt-get calls:\n%s\n' "$1" "$output" "$calls"; exit 1; }

run "conflicting-tool-one conflicting-tool-two"
(( status == 1 )) || fail "exit status $status, not 1, when packages would be removed"
for package in conflicting-tool-one conflicting-tool-two; do
  grep -qx "  $package" <<<"$output" || fail "$package is not named"
done
grep -q -e ' -y ' -e '^npm ' <<<"$calls" && fail "installed although packages would be removed"

run ""
(( status == 0 )) || fail "exit status $status when nothing would be removed"
[[ $(sed -n 1p <<<"$calls") == *" update" ]] || fail "the first call is not apt-get update"
grep -q ' install --no-install-recommends -y .*g++-multilib' <<<"$calls" ||
  fail "nothing was installed, or recommended packages were too"
grep -q -- '-s install --no-install-recommends ' <<<"$calls" ||
  fail "apt was not asked about the install that is made"
[[ $(tail -n 1 <<<"$calls") == "npm ci --prefix "*/tests/dos/dosbox_x" "* ]] ||
  fail "the DOS stage's npm package was not installed last, from its lock file"
