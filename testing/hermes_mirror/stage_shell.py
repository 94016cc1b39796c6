#!/usr/bin/python3
"""The stage interpreter of the Hermes install tests, in place of PowerShell
running the community installer: it takes the installer's stage command line
(-File <script> -Stage <stage> ... -HermesHome <home> -InstallDir <dir>
-Commit <commit>), refuses an installer that was not patched or a commit that
is not the expected one, and carries out the stage. A control file
"stage-<stage>" holding "fail" or "hang" makes the stage fail (exit 1) or hang
with a child of its own."""
import os
import subprocess
import sys
import time

CONTROL = "@CONTROL@"


def value(args, name):
    return args[args.index(name) + 1] if name in args else ""


def main():
    args = sys.argv[1:]
    script, stage = value(args, "-File"), value(args, "-Stage")
    home, install, commit = value(args, "-HermesHome"), value(args, "-InstallDir"), value(args, "-Commit")
    if "PAVO-HERMES-PRIVATE-GIT-PATH-V1" not in open(script, encoding="utf-8").read():
        print("Sync-EnvPath was not patched", flush=True)
        return 3
    expected = os.environ.get("PAVO_HERMES_EXPECTED_MIRROR_COMMIT", commit)
    if expected != commit:
        print("commit %s is not the expected %s" % (commit, expected), flush=True)
        return 4
    control = os.path.join(CONTROL, "stage-" + stage)
    what = open(control).read().strip() if os.path.exists(control) else ""
    print("[%s] starting in %s" % (stage, install), flush=True)
    if what == "hang":
        open(control + ".started", "w").close()
        subprocess.Popen(["sleep", "600"])
        time.sleep(600)
    if what == "fail":
        print("[%s] ERROR: dependency resolution failed (token=sk-live-abcdef0123456789)" % stage, flush=True)
        return 1
    if stage == "dependencies":
        print("PAVO_HERMES_DOWNLOAD_START|https://pypi.example/hermes_agent-0.9.0.whl|1024", flush=True)
        print("PAVO_PROGRESS 512 1024 256", flush=True)
        uv = os.path.join(home, "bin", "uv")
        python = os.path.join(install, "venv", "bin", "python")
        return subprocess.call([uv, "pip", "install", "--python", python, "hermes-agent"])
    if stage == "config-templates":
        print("[config-templates] templates left to the desktop program", flush=True)
        return 0
    if stage == "bootstrap-marker":
        with open(os.path.join(install, ".hermes-bootstrap"), "w") as f:
            f.write(commit + "\n")
        return 0
    print("unknown stage %s" % stage, flush=True)
    return 2


sys.exit(main())
