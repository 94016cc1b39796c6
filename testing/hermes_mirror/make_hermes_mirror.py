#!/usr/bin/python3
"""Builds a Hermes community mirror for the install tests.

  make_hermes_mirror.py OUT BASE_URL FAKE_GATEWAY API_SERVER_SOURCE

OUT/site holds the files the loopback mirror serves (by URL path):
  install.ps1                        the community installer (assignment lines, Sync-EnvPath)
  third-party/uv/uv-installer.sh     APP_VERSION="<uv version>"
  third-party/github/astral-sh/uv/releases/download/<v>/uv-<arch>-unknown-linux-gnu.tar.gz (+ .sha256)
  python/<tag>/cpython-3.11.2+<tag>-<arch>-unknown-linux-gnu-install_only.tar.gz
                                     a Python build wrapping Debian's python3; uv's metadata names its digest
  -/binary/node/index.json, -/binary/node/<v>/SHASUMS256.txt and node-<v>-linux-<arch>.tar.xz
  hermes-agent-<commit>.zip          the source snapshot (gateway/platforms/api_server.py)
OUT/tools holds what the stand-ins use: wheels/ (hermes-agent, a stub aiohttp),
stage-shell (the installer's stage interpreter) and control/ (test switches:
a file control/<step> holding "fail" or "hang"; a hanging step writes
control/<step>.started first).
"""
import hashlib
import io
import json
import lzma
import os
import platform
import stat
import sys
import tarfile
import zipfile

COMMIT = "3f5c2a9d81b04e6f7a2c9e1d0b8f4a6c2e7d9b13"
MIRROR_VERSION = "v2026.05-fixture"
UV_VERSION = "0.5.11"
PY_TAG = "20230507"
NODE_VERSION = "v22.11.0"

HERE = os.path.dirname(os.path.abspath(__file__))


def padding(size):
    # Incompressible, so the archives keep the minimum sizes the installer asks for.
    return os.urandom(size)


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


def tar_bytes(members, compression):
    """members: (name, bytes or None for a folder, mode, link target)."""
    buf = io.BytesIO()
    if compression == "xz":
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w") as t:
            add_members(t, members)
        return lzma.compress(raw.getvalue(), preset=0)
    with tarfile.open(fileobj=buf, mode="w:gz", compresslevel=1) as t:
        add_members(t, members)
    return buf.getvalue()


def add_members(t, members):
    for name, data, mode, link in members:
        info = tarfile.TarInfo(name)
        info.mode = mode
        if link:
            info.type = tarfile.SYMTYPE
            info.linkname = link
            t.addfile(info)
        elif data is None:
            info.type = tarfile.DIRTYPE
            t.addfile(info)
        else:
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def sha(data):
    return hashlib.sha256(data).hexdigest()


def installer(base):
    lines = [
        "# Hermes Agent community installer (test mirror)",
        "param([string]$Stage = '', [switch]$Json, [switch]$NonInteractive, [switch]$SkipSetup,",
        "      [string]$HermesHome = '', [string]$InstallDir = '', [string]$Commit = '')",
        '$MirrorVersion = "%s"' % MIRROR_VERSION,
        '$UpstreamCommit = "%s"' % COMMIT,
        '$MirrorBaseUrl = "%s"' % base,
        '$UvInstallerUrl = "$MirrorBaseUrl/third-party/uv/uv-installer.sh"',
        '$gitTag = "v2.47.1.windows.1"',
        '$gitVer = "2.47.1"',
        "",
        "function Sync-EnvPath {",
        '    $env:Path = [Environment]::GetEnvironmentVariable("Path", "User") + ";" + '
        '[Environment]::GetEnvironmentVariable("Path", "Machine")',
        "}",
        "",
    ]
    text = "\n".join(lines)
    filler = "# " + "stage body kept out of the test mirror " * 2 + "\n"
    while len(text) < 60000:
        text += filler
    return text


def uv_standin(metadata, wheels, control):
    with open(os.path.join(HERE, "uv_standin.py")) as f:
        body = f.read()
    body = body.replace("@WHEELS@", wheels).replace("@CONTROL@", control).replace("@UV_VERSION@", UV_VERSION)
    # uv carries its Python download metadata inside the binary; so does the stand-in.
    return body + "\n# download metadata\n# " + metadata + "\n"


def wheel(path, name, version, files, entry_points=None):
    dist = "%s-%s.dist-info" % (name, version)
    with zipfile.ZipFile(path, "w") as z:
        for member, text in files.items():
            z.writestr(member, text)
        z.writestr(dist + "/METADATA", "Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (name, version))
        if entry_points:
            z.writestr(dist + "/entry_points.txt", entry_points)


def main():
    out, base, fake_gateway, api_server = sys.argv[1:5]
    arch = {"x86_64": ("x86_64", "x64"), "aarch64": ("aarch64", "arm64")}[platform.machine()]
    site = os.path.join(out, "site")
    tools = os.path.join(out, "tools")
    wheels = os.path.join(tools, "wheels")
    control = os.path.join(tools, "control")
    os.makedirs(wheels, exist_ok=True)
    os.makedirs(control, exist_ok=True)

    write(os.path.join(site, "install.ps1"), installer(base))

    # Python: the build wraps Debian's python3 (3.11); uv's metadata names its digest.
    py_name = "cpython-3.11.2+%s-%s-unknown-linux-gnu-install_only.tar.gz" % (PY_TAG, arch[0])
    wrapper = b'#!/bin/sh\nexec /usr/bin/python3 "$@"\n'
    py_tar = tar_bytes([
        ("python", None, 0o755, None),
        ("python/bin", None, 0o755, None),
        ("python/bin/python3", wrapper, 0o755, None),
        ("python/bin/python3.11", None, 0o777, "python3"),
        ("python/lib/libpython-padding.bin", padding(10_400_000), 0o644, None),
    ], "gz")
    write(os.path.join(site, "python", PY_TAG, py_name), py_tar)
    official_py = "%s/official/python-build-standalone/releases/download/%s/%s" % (
        base, PY_TAG, py_name.replace("+", "%2B"))
    key = "cpython-3.11.2-linux-%s-gnu" % arch[0]
    metadata = '"%s":{"name":"cpython","arch":{"family":"%s"},"os":"linux","libc":"gnu","major":3,' \
               '"minor":11,"patch":2,"url":"%s","sha256":"%s","variant":null}' % (key, arch[0], official_py, sha(py_tar))

    # uv: its shell installer (for the version), the release archive and its digest.
    uv_dir = "uv-%s-unknown-linux-gnu" % arch[0]
    script = "#!/bin/sh\n# uv installer (test mirror)\nAPP_VERSION=\"%s\"\n" % UV_VERSION
    script += "# " + "x" * 70 + "\n"
    while len(script) < 12000:
        script += "# " + "installer body kept out of the test mirror" + "\n"
    write(os.path.join(site, "third-party/uv/uv-installer.sh"), script)
    uv_body = uv_standin(metadata, wheels, control).encode()
    uv_tar = tar_bytes([
        (uv_dir, None, 0o755, None),
        (uv_dir + "/uv", uv_body, 0o755, None),
        (uv_dir + "/uvx", b"#!/bin/sh\necho uvx " + UV_VERSION.encode() + b"\n", 0o755, None),
        (uv_dir + "/LICENSE-padding", padding(1_100_000), 0o644, None),
    ], "gz")
    uv_release = os.path.join(site, "third-party/github/astral-sh/uv/releases/download", UV_VERSION)
    write(os.path.join(uv_release, uv_dir + ".tar.gz"), uv_tar)
    write(os.path.join(uv_release, uv_dir + ".tar.gz.sha256"), "%s  %s.tar.gz\n" % (sha(uv_tar), uv_dir))

    # Node.js: the index, the release's checksums and the archive.
    node_root = os.path.join(site, "-/binary/node")
    node_name = "node-%s-linux-%s" % (NODE_VERSION, arch[1])
    index = [{"version": "v23.3.0", "lts": False, "files": ["linux-x64", "linux-arm64"]},
             {"version": NODE_VERSION, "lts": "Jod", "files": ["linux-arm64", "linux-x64", "win-x64-zip"]}]
    index += [{"version": "v20.%d.0" % n, "lts": "Iron", "files": ["linux-x64", "linux-arm64"]} for n in range(18, 5, -1)]
    write(os.path.join(node_root, "index.json"), json.dumps(index, indent=1))
    node_tar = tar_bytes([
        (node_name, None, 0o755, None),
        (node_name + "/bin", None, 0o755, None),
        (node_name + "/bin/node", b"#!/bin/sh\necho " + NODE_VERSION.encode() + b"\n", 0o755, None),
        (node_name + "/include/node/padding.bin", padding(10_200_000), 0o644, None),
    ], "xz")
    write(os.path.join(node_root, NODE_VERSION, node_name + ".tar.xz"), node_tar)
    sums = "%s  node-%s-headers.tar.gz\n%s  %s.tar.xz\n%s  node-%s-win-x64.zip\n" % (
        "0" * 64, NODE_VERSION, sha(node_tar), node_name, "1" * 64, NODE_VERSION)
    write(os.path.join(node_root, NODE_VERSION, "SHASUMS256.txt"), sums)

    # The source snapshot of the pinned commit.
    with open(api_server) as f:
        server = f.read()
    server += "\n\n# Runs API\nasync def run_submission(request):\n    return None\n\n\n" \
              "async def run_stop(request):\n    return None\n"
    top = "hermes-agent-%s/" % COMMIT
    with zipfile.ZipFile(os.path.join(site, "hermes-agent-%s.zip" % COMMIT), "w") as z:
        z.writestr(top + "gateway/platforms/api_server.py", server, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(top + "gateway/__init__.py", "")
        z.writestr(top + "pyproject.toml", '[project]\nname = "hermes-agent"\nversion = "0.9.0"\n')
        z.writestr(top + "docs/assets/banner.bin", padding(140_000))

    # Wheels of the local package index.
    main_py = open(os.path.join(HERE, "hermes_cli_main.py")).read().replace("@FAKE_GATEWAY@", fake_gateway)
    wheel(os.path.join(wheels, "hermes_agent-0.9.0-py3-none-any.whl"), "hermes_agent", "0.9.0",
          {"hermes_cli/__init__.py": "", "hermes_cli/main.py": main_py},
          "[console_scripts]\nhermes = hermes_cli.main:main\n")
    wheel(os.path.join(wheels, "aiohttp-3.14.1-py3-none-any.whl"), "aiohttp", "3.14.1",
          {"aiohttp/__init__.py": '__version__ = "3.14.1"\n'})

    with open(os.path.join(HERE, "stage_shell.py")) as f:
        write(os.path.join(tools, "stage-shell"), f.read().replace("@CONTROL@", control), 0o755)

    json.dump({"commit": COMMIT, "mirror_version": MIRROR_VERSION, "uv_version": UV_VERSION,
               "node_version": NODE_VERSION, "python_archive": py_name, "python_sha256": sha(py_tar)},
              sys.stdout)


if __name__ == "__main__":
    main()
