#!/usr/bin/python3
"""A stand-in for uv in the Hermes install tests: "--version", "venv" (a real
virtual environment of the given Python, without pip) and "pip install" of
requirements from a local folder of wheels. It hangs or fails on request
(a control file "venv" or "pip-<requirement>" holding "hang" or "fail")."""
import os
import re
import subprocess
import sys
import time
import zipfile

WHEELS = "@WHEELS@"
CONTROL = "@CONTROL@"


def switch(step):
    path = os.path.join(CONTROL, step)
    if not os.path.exists(path):
        return
    what = open(path).read().strip()
    if what == "hang":
        open(path + ".started", "w").close()
        subprocess.Popen(["sleep", "600"])
        time.sleep(600)
    if what == "fail":
        print("error: %s failed on request" % step, flush=True)
        sys.exit(1)


def option(args, name):
    if name in args:
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value
    return None


def venv(args):
    python = option(args, "--python")
    target = args[0]
    print("Using CPython at: %s" % python, flush=True)
    print("Creating virtual environment at: %s" % target, flush=True)
    switch("venv")
    return subprocess.call([python, "-m", "venv", "--without-pip", target])


def install_wheel(path, python):
    venv_bin = os.path.dirname(python)
    purelib = subprocess.check_output(
        [python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"], text=True).strip()
    with zipfile.ZipFile(path) as z:
        z.extractall(purelib)
        for name in z.namelist():
            if not name.endswith(".dist-info/entry_points.txt"):
                continue
            section = None
            for line in z.read(name).decode().splitlines():
                line = line.strip()
                if line.startswith("["):
                    section = line
                elif section == "[console_scripts]" and "=" in line:
                    script, target = [p.strip() for p in line.split("=", 1)]
                    module, func = target.split(":")
                    exe = os.path.join(venv_bin, script)
                    with open(exe, "w") as f:
                        f.write('#!/bin/sh\nexec "%s" -c "import sys; from %s import %s; sys.exit(%s())" "$@"\n'
                                % (os.path.join(venv_bin, "python"), module, func, func))
                    os.chmod(exe, 0o755)


def pip(args):
    if not args or args[0] != "install":
        print("error: only 'pip install' is available", flush=True)
        return 2
    args = args[1:]
    python = option(args, "--python")
    index = option(args, "--default-index")
    print("Using Python at %s (index %s)" % (python, index or "default"), flush=True)
    wheels = os.listdir(WHEELS)
    for req in args:
        name = re.split(r"[=<>!~ \[]", req, 1)[0].lower().replace("-", "_")
        found = [w for w in wheels if w.lower().startswith(name + "-")]
        switch("pip-" + name)
        if not found:
            print("error: no matching distribution for %s" % req, flush=True)
            return 1
        print("Downloading %s" % found[0], flush=True)
        install_wheel(os.path.join(WHEELS, found[0]), python)
    print("Installed %d packages" % len(args), flush=True)
    return 0


def main():
    args = sys.argv[1:]
    if args == ["--version"]:
        print("uv @UV_VERSION@ (test mirror)")
        return 0
    if args and args[0] == "venv":
        return venv(args[1:])
    if args and args[0] == "pip":
        return pip(args[1:])
    print("error: unsupported command %s" % args, flush=True)
    return 2


sys.exit(main())
