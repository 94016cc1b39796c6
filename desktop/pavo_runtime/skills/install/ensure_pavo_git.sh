#!/bin/sh
# Provides Git for the skill store. On Linux the system's own git (Debian's
# "git" package) serves; this script only looks for it and says what to do
# when it is missing. Called as: ensure_pavo_git.sh -AppDir <program folder>
app_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    -AppDir) app_dir="$2"; shift 2 ;;
    *) shift ;;
  esac
done
echo "Looking for git for ${app_dir:-the program} ..."
if command -v git >/dev/null 2>&1; then
  echo "Found $(command -v git)"
  exit 0
fi
echo "git is not installed: install the Debian package \"git\" (apt-get install git)"
exit 1
