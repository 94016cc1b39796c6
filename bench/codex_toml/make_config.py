#!/usr/bin/env python3
"""Writes a Codex config.toml of about the given size (MB) to the given path,
shaped as a long-used one grows: a current provider, then many trusted
projects, MCP servers with arguments and environment, profiles and comments.
The same seed gives the same file."""
import random
import sys

path, megabytes = sys.argv[1], float(sys.argv[2])
target = int(megabytes * 1_000_000)
rng = random.Random(7)
parts = [
    "# Codex configuration\n",
    'model = "gpt-5"\n',
    'model_provider = "bench"\n',
    'approval_policy = "on-request"\n',
    "\n[model_providers.bench]\n",
    'name = "bench"\nbase_url = "http://127.0.0.1:9/v1"\nwire_api = "responses"\n',
]
size = sum(map(len, parts))
n = 0
while size < target:
    n += 1
    kind = n % 10
    if kind < 6:
        piece = f'\n[projects."/home/user/work/project-{n}"]\ntrust_level = "trusted"\n'
    elif kind < 9:
        args = ", ".join(f'"--flag-{rng.randrange(1000)}"' for _ in range(rng.randrange(1, 5)))
        piece = (
            f"\n# server {n}\n[mcp_servers.server_{n}]\n"
            f'command = "npx"\nargs = ["-y", "@example/server-{n}", {args}]\n'
            f'env = {{ TOKEN_NAME = "value-{rng.randrange(10**9)}", LEVEL = {rng.randrange(10)} }}\n'
            f"startup_timeout_sec = {rng.randrange(5, 60)}.5\nenabled = {'true' if n % 2 else 'false'}\n"
        )
    else:
        piece = (
            f"\n[profiles.p{n}]\n"
            f'model = "model-{n}"  # kept\napproval_policy = "never"\n'
            f"'quoted key' = \"\"\"multi\nline {n}\"\"\"\n"
        )
    parts.append(piece)
    size += len(piece)
with open(path, "w", encoding="utf-8") as f:
    f.write("".join(parts))
