"""The `hermes` command of the test mirror's Hermes package: it answers
"--version" and starts the in-tree fake gateway as `hermes gateway run`."""
import os
import sys

FAKE_GATEWAY = "@FAKE_GATEWAY@"


def main():
    args = sys.argv[1:]
    if args == ["--version"]:
        print("Hermes Agent v0.9.0 (test mirror)")
        return 0
    if args[:2] == ["gateway", "run"]:
        os.execv(FAKE_GATEWAY, [FAKE_GATEWAY] + args)
    print("usage: hermes --version | hermes gateway run --replace", file=sys.stderr)
    return 2
