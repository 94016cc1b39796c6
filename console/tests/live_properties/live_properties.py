#!/usr/bin/env python3
"""Held by the tools' own readers: generated live files of every tool brindle
writes (Hermes's config.yaml, OpenClaw's openclaw.json, Codex's config.toml,
Gemini's .env, Claude's settings.json and OpenCode's opencode.json), each in a
fresh HOME, run through the real `brindle` commands (import, switch and back,
duplicate and a switch to the copy, delete, add and edit through the forms
answered on a terminal, the OpenClaw agents forms, removing an entry, MCP
sync); after every command each entry, key and value the command does not set
reads, in the tool's own reader, exactly as it read before (PyYAML's
safe_load, the npm json5 under Node, tomllib, python-dotenv, JSON as a
JavaScript reader takes it), a copy's entry reads as its original's, and what
a form was answered is what the file holds. The keys brindle owns are written
in every form the tool reads (Gemini's `export NAME=…`). A write refused is
held to leave the file byte for byte.

Files run --workers at once, each in its own HOME, with one Node reader per
worker; a file's seed is its format and number, so a failure is the same file
run again alone.

Usage: live_properties.py --brindle PATH [--count N] [--seed S] [--formats a,b]
       [--workers N] [--keep]
Prints one line per format and "N passed, N failed" at the end; a failure
shows its seed, file and command and how to run it again (--keep keeps its
HOME).
"""
import argparse
import contextlib
import copy
import ctypes
import json
import math
import multiprocessing
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import tomllib

import pexpect
import yaml
from dotenv import dotenv_values

JSON5_MODULE = "/usr/share/nodejs/json5"


class Refused(Exception):
    pass


# ---- readers, giving values that compare as the tool tells them apart ----

def tagged(v):
    """Floats by their repr (NaN equals NaN, -0.0 differs from 0.0), sets as
    sorted lists, everything else as it is."""
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, float):
        return ("float", repr(v))
    if isinstance(v, (set, frozenset)):
        return ("set", sorted(repr(tagged(x)) for x in v))
    if isinstance(v, dict):
        return {repr(tagged(k)) if not isinstance(k, str) else k: tagged(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return (type(v).__name__, [tagged(x) for x in v])
    return v


def read_yaml(path):
    with open(path, encoding="utf-8") as f:
        return tagged(yaml.safe_load(f))


def read_toml(path):
    with open(path, "rb") as f:
        return tagged(tomllib.load(f))


def read_dotenv(path):
    return dict(dotenv_values(path))


def js_numbers(v):
    """JSON as a JavaScript reader takes it: every number a double."""
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, (int, float)):
        return ("number", repr(float(v)))
    if isinstance(v, dict):
        return {k: js_numbers(x) for k, x in v.items()}
    if isinstance(v, list):
        return [js_numbers(x) for x in v]
    return v


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return js_numbers(json.load(f))


# One Node process per worker answers file after file: a path a line in, the
# file as JSON5 reads it (numbers tagged, so -0 and NaN stay told apart) or its
# refusal a line out. Starting Node for every read cost most of a file's time.
NODE_READER = r"""
const JSON5 = require(process.argv[1]);
const fs = require('fs');
const show = (v) => JSON.stringify(v, (k, x) =>
  typeof x === 'number' ? ['number', Object.is(x, -0) ? '-0' : String(x)] : x);
require('readline').createInterface({input: process.stdin}).on('line', (path) => {
  let out;
  try {
    out = 'ok ' + show(JSON5.parse(fs.readFileSync(path, 'utf8')));
  } catch (e) {
    out = 'refused ' + JSON.stringify(String(e.message));
  }
  process.stdout.write(out + '\n');
});
"""


class Json5Reader:
    """The long-lived Node reader of this process, started at its first read
    and ended (stdin closed, then waited for) by close()."""

    def __init__(self):
        self.child = None

    def read(self, path):
        if self.child is None:
            self.child = subprocess.Popen(["node", "-e", NODE_READER, JSON5_MODULE], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                          encoding="utf-8")
        self.child.stdin.write(path + "\n")
        self.child.stdin.flush()
        line = self.child.stdout.readline()
        if not line:
            raise RuntimeError("the JSON5 reader ended")
        kind, _, rest = line.rstrip("\n").partition(" ")
        if kind != "ok":
            raise Refused(json.loads(rest))
        return json.loads(rest)

    def close(self):
        if self.child is not None:
            self.child.stdin.close()
            self.child.wait()
            self.child = None


JSON5 = Json5Reader()


def read_json5(path):
    return JSON5.read(path)


# ---- what a command sets, taken out of a read document before comparing ----

def drop(doc, path):
    """Removes the value at a path of keys (an int for a list index, a callable
    picking list items); a missing step is nothing to remove."""
    if not path:
        return
    head, rest = path[0], path[1:]
    if callable(head):
        items = doc[1] if isinstance(doc, tuple) else doc
        for item in items:
            if head(item):
                if rest:
                    drop(item, rest)
                else:
                    items.remove(item)
                    return
        return
    if isinstance(doc, dict) and head in doc:
        if rest:
            drop(doc[head], rest)
        else:
            del doc[head]


def yaml_entry(doc, name):
    for item in doc.get("custom_providers", ("list", []))[1]:
        if isinstance(item, dict) and item.get("name") == name:
            return item
    return None


def copy_check(original, copy_of, ignored=()):
    """The copy's entry, read by the tool's reader, holds what the original's
    holds (but the keys that name it)."""
    def check(doc):
        a, b = original(doc), copy_of(doc)
        if a is None or b is None:
            return "no entry of the original or of its copy: %r / %r" % (a, b)
        a = {k: v for k, v in a.items() if k not in ignored}
        b = {k: v for k, v in b.items() if k not in ignored}
        return None if a == b else "the copy reads otherwise\noriginal: %r\ncopy:     %r" % (a, b)
    return check


def holds(pick, key, value):
    """The entry `pick` finds holds `value` at `key`, as the form was answered."""
    def check(doc):
        entry = pick(doc)
        got = entry.get(key) if isinstance(entry, dict) else None
        return None if got == value else "the form's %s reads %r, not %r (entry %r)" % (key, got, value, entry)
    return check


def entry_named(name):
    def pick(item):
        return isinstance(item, dict) and item.get("name") == name
    return pick


# ---- commands on a terminal of their own ----

class Answered:
    def __init__(self, returncode, text):
        self.returncode, self.stdout, self.stderr = returncode, text, ""


@contextlib.contextmanager
def terminal(brindle, args, env):
    """brindle on a terminal of its own, with none of pexpect's pauses before
    a send or after the end (they cost more than the command); whatever ends
    the call, the child ends and is reaped with it."""
    child = pexpect.spawn(brindle, args, env=env, encoding="utf-8", timeout=60, dimensions=(40, 200))
    child.delaybeforesend = None
    child.ptyproc.delayafterclose = 0
    child.ptyproc.delayafterterminate = 0
    try:
        yield child
    finally:
        if not child.closed:
            child.close(force=True)


def ended(child):
    """Waits for the child's end and reaps it: what it said and its exit
    status. A child still running at the timeout is killed."""
    try:
        if not child.flag_eof:
            child.expect(pexpect.EOF)
        child.wait()
    except pexpect.TIMEOUT:
        child.terminate(force=True)
    text = child.before or ""
    child.close()
    return Answered(child.exitstatus if child.exitstatus is not None else -1, text)


def answered(brindle, args, env):
    """A command that asks before it changes anything (a deletion), run on a
    terminal of its own and answered yes."""
    with terminal(brindle, args, env) as child:
        try:
            if child.expect([r"\(y/N\)", pexpect.EOF]) == 0:
                child.sendline("y")
        except pexpect.TIMEOUT:
            pass
        return ended(child)


# A form's question is the line drawn as "? <question> <shown value>"; once
# answered it is drawn again as "> <question> <answer>".
QUESTION = r"(?:\r|\n|\x1b\[J)\? ([^\r\n\x1b]*)"
CLEAR = "\x15"  # Ctrl-U: the line's shown value is typed over
DOWN = "\x1b[B"


def edit_answers(question, keys):
    """An edit's answers: `keys` typed at `question`, and where brindle asks
    whether the live file's value or the edit's is kept, the edit's."""
    return [(question, keys), ("Choose value:", DOWN)]


class Form:
    """A command's form answered on its terminal: `answers` pairs a question's
    start with the keys typed (then Enter); any other question keeps its shown
    value (Enter), and a confirmation is answered yes."""

    def __init__(self, answers):
        self.answers = answers

    def keys(self, question):
        for start, keys in self.answers:
            if question.startswith(start):
                return keys + "\r"
        if question.startswith(("Confirm ", "Modify provider configuration")):
            return "y\r"
        return "\r"

    def run(self, brindle, args, env):
        asked = []
        with terminal(brindle, args, env) as child:
            try:
                while len(asked) < 60:
                    if child.expect([QUESTION, pexpect.EOF]) == 1:
                        break
                    question = child.match.group(1)
                    asked.append(question)
                    child.send(self.keys(question))
                    # The answered line, not a list's cursor ("> option").
                    child.expect(r"(?:\r|\n|\x1b\[J)> " + re.escape(question.split()[0]))
            except pexpect.TIMEOUT:
                asked.append("(no answer for 60 s)")
            except pexpect.EOF:
                pass
            out = ended(child)
        if out.returncode == 0 and "✓ Successfully" not in out.stdout:
            out.returncode = -2
        out.stdout += "\nasked: %r" % asked
        return out


# ---- value generators ----

WORDS = ["alpha", "beta", "mode", "when", "ratio", "flags", "note", "extra", "level", "tier", "中文", "naïve"]


def word(r):
    return r.choice(WORDS) + str(r.randrange(1000))


YAML_SCALARS = ["plain", "yes", "on", "off", "No", "017", "0x1F", "0o17", "1_000", "12:30", "2024-01-01",
                "~", "null", "\"=\"", "\"<<\"", "'yes'", "\"on\"", "12", "1.5", "-0.0", "0.0", ".inf",
                "-.inf", ".nan", "!!str 017", "!!int \"12\"", "\"a\\u2028b\"", "\"a\\x85b\"", "中文", "+12",
                "'it''s'", "\"tab\\tin\"", "1e3", "true", "False", "\"\"", "0b101"]


class YamlDoc:
    """Builds a Hermes config.yaml with anchors, aliases, tags and merge keys,
    knowing where each anchor stands and who names it."""

    def __init__(self, r):
        self.r = r
        self.anchors = []  # (name, owner, flow text usable after it)
        self.aliased_from = {}  # anchor name -> owners of its aliases
        self.keys = {}  # owner -> keys it holds, so no mapping repeats a key

    def value(self, owner, depth=0, flow=False):
        r = self.r
        k = r.random()
        if k < 0.12 and self.anchors and not flow:
            name, where, _ = r.choice(self.anchors)
            self.aliased_from.setdefault(name, set()).add(owner)
            return "*" + name
        if depth < 2 and k < 0.22:
            return r.choice(["!!set {a, b}", "!!set {x}", "!!omap [{x: 1}, {y: 2}]", "!!pairs [{p: 1}, {p: 2}]",
                             "[1, two, 3.0]", "{k: v, n: 1}", "[]", "{}"])
        if depth < 2 and k < 0.3 and not flow:
            name = "a%d" % len(self.anchors)
            inner = r.choice(["{h: '1', i: 2}", "[x, y]", "plain", ".inf", "!!set {q}"])
            self.anchors.append((name, owner, inner))
            return "&%s %s" % (name, inner)
        return r.choice(YAML_SCALARS)

    def extras(self, owner, indent, n):
        # A mapping filled by more than one call (the top level) never gets a
        # key twice: a reader refuses a repeated key, so the file holds nothing.
        keys = self.keys.setdefault(owner, set())
        out = ""
        for _ in range(n):
            k = word(self.r)
            if k in keys:
                continue
            keys.add(k)
            text = self.value(owner)
            out += "%s%s: %s\n" % (" " * indent, k, text)
        return out


def gen_hermes(r):
    d = YamlDoc(r)
    n = r.randint(2, 4)

    # The keys brindle owns in each form YAML writes them: plain, single or
    # double quoted, the model as a block or a flow mapping.
    def text_of(v):
        return r.choice([v, "'%s'" % v, '"%s"' % v])
    model = r.choice(["\n  provider: %s\n  default: %s\n", " {provider: %s, default: %s}\n",
                      "\n  \"provider\": %s\n  'default': %s\n"]) % (text_of("p0"), text_of("m0"))
    text = "# Hermes\nmodel:" + model
    has_base = r.random() < 0.6
    if has_base:
        text += "base: &base\n  base_url: http://base/v1\n  api_key: kb\n"
    text += d.extras("top", 0, r.randint(0, 2))
    text += "custom_providers:\n"
    for i in range(n):
        owner = "p%d" % i
        text += "- name: %s\n" % text_of(owner)
        if has_base and i > 0 and r.random() < 0.5:
            text += "  <<: *base\n"
        else:
            text += "  base_url: %s\n" % text_of("http://%s/v1" % owner)
        if r.random() < 0.5 or i == 0:
            text += "  models: [m%d]\n" % i
        else:
            text += "  model: m%d\n" % i
        text += d.extras(owner, 2, r.randint(0, 4))
    text += "mcp_servers:\n"
    for i in range(r.randint(1, 2)):
        owner = "s%d" % i
        text += "  %s:\n    command: npx\n    args: [a%d]\n" % (owner, i)
        text += d.extras(owner, 4, r.randint(0, 3))
    text += d.extras("top", 0, r.randint(0, 2))
    to = r.randrange(1, n)
    gone = r.choice([i for i in range(1, n) if i != to] or [to])
    copied = r.randrange(0, n)
    edited = r.randrange(1, n)
    answers = edit_answers("API Endpoint", CLEAR + "http://edited/v1")
    model_of = ["custom_providers", entry_named("p%d" % copied), "model"]

    # An alias in another entry is written out in full when its anchor leaves,
    # so every removal is held like any other write.
    steps = [
        (["-a", "hermes", "provider", "list"], [], False),
        (["-a", "hermes", "use", "p%d" % to],
         [["model"], ["custom_providers", entry_named("p%d" % to), "model"]], False),
        (["-a", "hermes", "use", "p0"], [["custom_providers", entry_named("p0"), "model"]], False),
        # A duplicate is a copy: switched to, its entry reads as the original's.
        (["-a", "hermes", "provider", "duplicate", "p%d" % copied], [], False),
        (["-a", "hermes", "use", "p%d-copy" % copied], [["custom_providers", entry_named("p%d-copy" % copied)],
                                                       model_of],
         False, copy_check(lambda d: yaml_entry(d, "p%d" % copied), lambda d: yaml_entry(d, "p%d-copy" % copied),
                           ("name", "model"))),
        (["-a", "hermes", "use", "p0"], [], False),
        (["-a", "hermes", "provider", "delete", "p%d-copy" % copied], [], False),
        # Added through the form, the new entry is all that changes; edited,
        # the entry's address and the mode the form always asks for.
        (["-a", "hermes", "provider", "add"], [["custom_providers", entry_named("fa")]], False,
         holds(lambda d: yaml_entry(d, "fa"), "base_url", "http://fa/v1"),
         Form([("Provider Name:", CLEAR + "Form Added"), ("Provider Key", CLEAR + "fa"),
               ("API Endpoint", "http://fa/v1"),
               ("API Key:", "sk-fa-0123456789"), ("Models", '[{"id":"fm"}]')])),
        (["-a", "hermes", "provider", "edit", "p%d" % edited],
         [["custom_providers", entry_named("p%d" % edited), k]
          for k in ("base_url", "api_mode", "model")], False,
         holds(lambda d: yaml_entry(d, "p%d" % edited), "base_url", "http://edited/v1"), Form(answers)),
        (["-a", "hermes", "provider", "remove-from-config", "p%d" % gone],
         [["custom_providers", entry_named("p%d" % gone)]], False),
        (["mcp", "import"], [], False),
        (["mcp", "sync"], [["mcp_servers", "s%d" % i, "enabled"] for i in range(2)], False),
    ]
    return {".hermes/config.yaml": text}, ".hermes/config.yaml", read_yaml, steps


JSON5_NUMBERS = ["1", "1.0", "-0.0", "0.0", "0x10", "+5", ".5", "5.", "1e3", "Infinity", "-Infinity", "NaN",
                 "12345678901234567890123", "-7", "2.5e-3"]
JSON5_TEXTS = ["'single'", "\"double\"", "'a\\u2028b'", "'中文'", "\"it's\"", "'q\"'", "''"]


def json5_value(r, depth=0):
    k = r.random()
    if depth < 2 and k < 0.15:
        return "{ %s }" % ", ".join("%s: %s" % (word(r), json5_value(r, depth + 1)) for _ in range(r.randint(0, 2)))
    if depth < 2 and k < 0.25:
        return "[%s]" % ", ".join(json5_value(r, depth + 1) for _ in range(r.randint(0, 3)))
    if k < 0.65:
        return r.choice(JSON5_NUMBERS)
    if k < 0.72:
        return r.choice(["true", "false", "null"])
    return r.choice(JSON5_TEXTS)


def json5_key(r):
    k = word(r)
    if not k.isascii():
        return "'%s'" % k
    return r.choice([k, "'%s'" % k, "\"%s\"" % k])


def gen_openclaw(r):
    n = r.randint(2, 4)
    provs = []

    # The keys brindle owns in each form JSON5 writes them: bare, single or
    # double quoted.
    def owned_key(name):
        return r.choice([name, "'%s'" % name, '"%s"' % name])
    for i in range(n):
        model = "{ id: 'm%d', name: 'M%d'" % (i, i)
        if r.random() < 0.5:
            model += ", maxTokens: %s" % r.choice(JSON5_NUMBERS)
        if r.random() < 0.5:
            model += ", cost: { input: %s, output: %s, cacheRead: %s, cacheWrite: %s }" % tuple(
                r.choice(JSON5_NUMBERS) for _ in range(4))
        if r.random() < 0.3:
            model += ", contextWindow: %d" % r.randrange(1, 1 << 31)
        for _ in range(r.randint(0, 2)):
            model += ", %s: %s" % (json5_key(r), json5_value(r))
        model += r.choice([" }", ", }"])
        extra = "".join(", %s: %s" % (json5_key(r), json5_value(r)) for _ in range(r.randint(0, 2)))
        provs.append("      %s: { %s: 'http://oc%d/v1', %s: 'openai-completions', %s: [%s]%s },"
                     % (owned_key("oc%d" % i), owned_key("baseUrl"), i, owned_key("api"), owned_key("models"), model,
                        extra))
    primary = "'oc0/m0'"
    model = r.choice([primary, "{ primary: %s }" % primary, "{ primary: %s, fallbacks: ['oc1/m1'] }" % primary])
    defaults = "%s: %s" % (owned_key("model"), model)
    for key in ("timeoutSeconds", "contextTokens", "maxConcurrent"):
        if r.random() < 0.6:
            defaults += ", %s: %s" % (key, r.choice(JSON5_NUMBERS + ["'soon'", "[1]"]))
    for _ in range(r.randint(0, 2)):
        defaults += ", %s: %s" % (json5_key(r), json5_value(r))
    text = "// OpenClaw\n{\n  %s: {\n    mode: 'merge', /* kept */\n    %s: {\n%s\n    },\n  },\n" \
           "  %s: { %s: { %s } },\n" % (owned_key("models"), owned_key("providers"), "\n".join(provs),
                                         owned_key("agents"), owned_key("defaults"),
                                         defaults)
    for _ in range(r.randint(0, 2)):
        text += "  %s: %s,\n" % (json5_key(r), json5_value(r))
    text += "}\n"
    to = r.randrange(1, n)
    gone = r.randrange(1, n)
    edited = r.randrange(0, n)
    answers = edit_answers("Base URL:", CLEAR + "http://edited/v1")
    oc = ["config", "openclaw", "agents"]
    steps = [
        (["-a", "open-claw", "provider", "list"], [], False),
        (["-a", "open-claw", "use", "oc%d" % to], [], False),
        (oc + ["primary", "oc0/m0"], [], False),
        (oc + ["runtime", "set", "workspace", "~/w"], [["agents", "defaults", "workspace"]], False),
        (oc + ["fallback", "add", "oc1/m1"], [["agents", "defaults", "model"]], False),
        (["-a", "open-claw", "provider", "duplicate", "oc%d" % to], [], False),
        (["-a", "open-claw", "use", "oc%d-copy" % to], [["models", "providers", "oc%d-copy" % to]], False,
         copy_check(lambda d: d["models"]["providers"].get("oc%d" % to),
                    lambda d: d["models"]["providers"].get("oc%d-copy" % to))),
        (["-a", "open-claw", "provider", "delete", "oc%d-copy" % to], [], False),
        (["-a", "open-claw", "provider", "add"], [["models", "providers", "fa"]], False,
         holds(lambda d: d["models"]["providers"].get("fa"), "baseUrl", "http://fa/v1"),
         Form([("Provider Name:", CLEAR + "Form Added"), ("ID", CLEAR + "fa"), ("API Key:", "sk-fa-0123456789"),
               ("Base URL:", "http://fa/v1"), ("Models JSON:", '[{"id":"fm","name":"FM"}]')])),
        (["-a", "open-claw", "provider", "edit", "oc%d" % edited],
         [["models", "providers", "oc%d" % edited, "baseUrl"]],
         False, holds(lambda d: d["models"]["providers"].get("oc%d" % edited), "baseUrl", "http://edited/v1"),
         Form(answers)),
        (["-a", "open-claw", "provider", "remove-from-config", "oc%d" % gone],
         [["models", "providers", "oc%d" % gone]], False),
    ]
    return {".openclaw/openclaw.json": text}, ".openclaw/openclaw.json", read_json5, steps


TOML_VALUES = ["\"basic\"", "'literal'", "\"\"\"multi\nline\"\"\"", "'''raw\\n'''", "0x10", "1_000", "-7", "inf",
               "-inf", "nan", "-0.0", "1e3", "true", "false", "1979-05-27T07:32:00Z", "1979-05-27", "07:32:00",
               "[1, 2, 3]", "[\"a\", [1]]", "{ x = 1, y = \"z\" }", "\"中文\"", "\"tab\\tin\""]


def switched_forms(app, owned, added, url_of, edited):
    """For a tool whose file holds one provider at a time: a copy of the
    current one switched to reads as it; one added through the form and
    switched to sets only the keys brindle owns, holding the form's address;
    switching back gives the file back; both deleted; the current one edited
    through the form (a new base URL) sets only `edited`."""
    form = Form([("Provider Name:", CLEAR + "Form Added")] + added)
    edit = Form(edit_answers("Base URL:", CLEAR + "http://edited/v1"))

    def address(url):
        return lambda d: None if url_of(d) == url else "the file's address reads %r, not %r" % (url_of(d), url)
    return [
        (["-a", app, "provider", "duplicate", "default"], [], False),
        (["-a", app, "use", "default-copy"], [], False),
        (["-a", app, "use", "default"], [], False),
        (["-a", app, "provider", "delete", "default-copy"], [], False),
        (["-a", app, "provider", "add"], [], False, None, form),
        (["-a", app, "use", "form-added"], owned, False, address("http://fa/v1")),
        (["-a", app, "use", "default"], [], False),
        (["-a", app, "provider", "delete", "form-added"], [], False),
        (["-a", app, "provider", "edit", "default"], edited, False, address("http://edited/v1"), edit),
    ]


def gen_codex(r):
    # The keys brindle owns in each form TOML writes them: basic or literal
    # strings, the provider as a table, a quoted table name, an inline table or
    # dotted keys at top level.
    def text_of(v):
        return r.choice(['"%s"' % v, "'%s'" % v])
    text = "# my settings\nmodel_provider = %s\nmodel = %s\napproval_policy = \"never\"\n" % (
        text_of("p0"), text_of("m0"))
    fields = 'name = %s, base_url = %s, wire_api = "responses"' % (text_of("p0"), text_of("http://p0/v1"))
    provider = r.choice(["table", "quoted", "inline", "dotted"])
    if provider == "inline":
        text += "model_providers = { p0 = { %s } }\n" % fields
    elif provider == "dotted":
        text += "".join("model_providers.p0.%s\n" % f for f in fields.split(", "))
    used = set()
    for _ in range(r.randint(0, 4)):
        k = "k%d" % r.randrange(1000)
        if k not in used:
            used.add(k)
            text += "%s = %s # note\n" % (k, r.choice(TOML_VALUES))
    if provider in ("table", "quoted"):
        text += "\n[model_providers.%s]\n%s\n" % ("p0" if provider == "table" else '"p0"', fields.replace(", ", "\n"))
    text += "\n[projects.\"/home/me/w\"]\ntrust_level = \"trusted\"\n"
    for t in range(r.randint(0, 2)):
        text += "\n[user%d]\n" % t
        for j in range(r.randint(1, 3)):
            text += "v%d = %s\n" % (j, r.choice(TOML_VALUES))
    owned = [[k] for k in ("model", "model_provider", "base_url", "profile", "model_providers",
                           "model_reasoning_effort", "disable_response_storage")]
    steps = [
        (["-a", "codex", "provider", "list"], [], False),
        (["-a", "codex", "use", "codex-official"], owned, False),
        (["-a", "codex", "use", "default"], [], False),
    ] + switched_forms("codex", owned, [("OpenAI API Key:", "sk-fa-0123456789"), ("Base URL:", "http://fa/v1")],
                       lambda d: d.get("model_providers", {}).get(d.get("model_provider"), {}).get("base_url"),
                       [["model_providers"], ["model_provider"]])
    files = {".codex/config.toml": text, ".codex/auth.json": "{\"OPENAI_API_KEY\": \"sk-default-123456\"}"}
    return files, ".codex/config.toml", read_toml, steps, True


def gen_gemini(r):
    # The keys brindle owns, in each form python-dotenv reads them in.
    def owned_line(k, v):
        value = r.choice([v, '"%s"' % v, "'%s'" % v, "%s # note" % v, '"%s" # note' % v])
        return r.choice(["%s=%s", "export %s=%s", "  %s = %s", "export  %s=%s", "%s =%s"]) % (k, value)
    lines = [owned_line("GEMINI_API_KEY", "sk-g-1234567890")]
    if r.random() < 0.5:
        lines.append(owned_line("GOOGLE_GEMINI_BASE_URL", "http://g/v1"))
    for i in range(r.randint(1, 6)):
        k = "V%d" % i
        lines.append(r.choice([
            "# a comment", "", "export %s=bar" % k, "%s=plain" % k, "%s=\"quoted value\"" % k,
            "%s='single'" % k, "%s=\"line1\nline2\"" % k, "%s=x # note" % k, "%s=" % k,
            "  %s = spaced  " % k, "%s=\"esc \\\" q\"" % k, "%s=中文" % k,
            "%s=\"x\nIN%d=inner\"" % (k, i), "export %s='a\nIN%d=b'" % (k, i)]))
    r.shuffle(lines)
    text = "\n".join(lines) + r.choice(["", "\n"])
    owned = [[k] for k in ("GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_MODEL")]
    steps = [
        (["-a", "gemini", "provider", "list"], [], False),
        (["-a", "gemini", "use", "gemini-official"], owned, False),
        (["-a", "gemini", "use", "default"], [], False),
    ] + switched_forms("gemini", owned, [("Auth Type:", DOWN), ("Gemini API Key:", "sk-fa-0123456789"),
                                         ("Base URL:", "http://fa/v1")], lambda d: d.get("GOOGLE_GEMINI_BASE_URL"),
                                     owned)
    return {".gemini/.env": text}, ".gemini/.env", read_dotenv, steps, True


def json_value(r, depth=0):
    k = r.random()
    if depth < 3 and k < 0.2:
        return {word(r): json_value(r, depth + 1) for _ in range(r.randint(0, 3))}
    if depth < 3 and k < 0.3:
        return [json_value(r, depth + 1) for _ in range(r.randint(0, 3))]
    return r.choice([0, -1, 1.5, 1e300, -0.0, 12345678901234567, True, False, None, "text", "中文", "a\u2028b",
                     "q\"u", "", "\u00e9"])


def gen_claude(r):
    doc = {"env": {"ANTHROPIC_AUTH_TOKEN": "sk-c-1234567890", "ANTHROPIC_BASE_URL": "http://c/v1"}}
    for _ in range(r.randint(0, 3)):
        doc["env"]["USER_%d" % r.randrange(100)] = r.choice(["1", "x", "中文"])
    for _ in range(r.randint(1, 5)):
        doc[word(r)] = json_value(r)
    text = json.dumps(doc, ensure_ascii=r.random() < 0.5, indent=r.choice([None, 2, 4]))
    owned = [["env", k] for k in list(doc["env"]) if k.startswith("ANTHROPIC_")]
    owned += [[k] for k in ("apiBaseUrl", "primaryModel", "smallFastModel")]
    steps = [
        (["-a", "claude", "provider", "list"], [], False),
        (["-a", "claude", "use", "claude-official"], owned, False),
        (["-a", "claude", "use", "default"], [], False),
    ] + switched_forms("claude", owned, [("API Key:", "sk-fa-0123456789"), ("Base URL:", "http://fa/v1")],
                       lambda d: d.get("env", {}).get("ANTHROPIC_BASE_URL"), [["env", "ANTHROPIC_BASE_URL"]])
    return {".claude/settings.json": text}, ".claude/settings.json", read_json, steps, True


def gen_opencode(r):
    doc = {"$schema": "https://opencode.ai/config.json", "provider": {}}
    n = r.randint(2, 4)
    for i in range(n):
        entry = {"npm": "@ai-sdk/openai-compatible", "name": "P%d" % i,
                 "options": {"baseURL": "http://o%d/v1" % i, "apiKey": "sk-o%d" % i},
                 "models": {"m%d" % i: {"name": "M%d" % i}}}
        if r.random() < 0.5:
            entry["models"]["m%d" % i]["limit"] = {"context": r.randrange(1, 1 << 20), "output": r.randrange(1, 4096)}
        for _ in range(r.randint(0, 2)):
            entry[word(r)] = json_value(r)
        doc["provider"]["o%d" % i] = entry
    for _ in range(r.randint(0, 3)):
        doc[word(r)] = json_value(r)
    text = json.dumps(doc, ensure_ascii=False, indent=2)
    to = r.randrange(0, n)
    gone = r.choice([i for i in range(n) if i != to])
    edited = r.randrange(0, n)
    answers = edit_answers("Base URL:", CLEAR + "http://edited/v1")
    steps = [
        (["-a", "open-code", "provider", "list"], [], False),
        (["-a", "open-code", "use", "o%d" % to], [], False),
        (["-a", "open-code", "provider", "duplicate", "o%d" % to], [], False),
        (["-a", "open-code", "use", "o%d-copy" % to], [["provider", "o%d-copy" % to]], False,
         copy_check(lambda d: d["provider"].get("o%d" % to), lambda d: d["provider"].get("o%d-copy" % to),
                    ("name",))),
        (["-a", "open-code", "provider", "delete", "o%d-copy" % to], [], False),
        (["-a", "open-code", "provider", "add"], [["provider", "form-added"]], False,
         lambda d: None if d["provider"].get("form-added", {}).get("options", {}).get("baseURL") == "http://fa/v1"
         else "the added entry reads %r" % d["provider"].get("form-added"),
         Form([("Provider Name:", CLEAR + "Form Added"), ("API Key:", "sk-fa-0123456789"),
               ("Base URL:", "http://fa/v1"),
               ("Main Model ID", "fm")])),
        (["-a", "open-code", "provider", "edit", "o%d" % edited], [["provider", "o%d" % edited, "options", "baseURL"]],
         False, (lambda d: None if d["provider"]["o%d" % edited]["options"].get("baseURL") == "http://edited/v1"
                 else "the edited entry reads %r" % d["provider"]["o%d" % edited]), Form(answers)),
        (["-a", "open-code", "provider", "remove-from-config", "o%d" % gone], [["provider", "o%d" % gone]], False),
    ]
    return {".config/opencode/opencode.json": text}, ".config/opencode/opencode.json", read_json, steps


FORMATS = {"hermes": gen_hermes, "openclaw": gen_openclaw, "codex": gen_codex, "gemini": gen_gemini,
           "claude": gen_claude, "opencode": gen_opencode}


def run_case(brindle, fmt, seed, keep):
    r = random.Random("%s-%d" % (fmt, seed))
    made = FORMATS[fmt](r)
    files, main, reader, steps = made[:4]
    # A switch away and back holds the whole file at the end.
    home = tempfile.mkdtemp(prefix="brindle-props-")
    try:
        for rel, text in files.items():
            path = os.path.join(home, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
        path = os.path.join(home, main)

        def failed(problem):
            # The generated file itself, so that the finding reads without this test.
            return "%s\n  generated %s:\n%s" % (problem, main, "".join("    " + ln for ln in
                                                                        files[main].splitlines(True)))
        try:
            before = reader(path)
        except Exception:
            return None  # a file the tool itself does not read holds nothing
        left_out = []
        env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "NO_COLOR": "1", "LANG": "C.UTF-8"}
        # A sanitizer build's options (make fuzz) and a preloaded library (make
        # fuzz's file writes without waiting for the disk) reach the program.
        env.update({k: v for k, v in os.environ.items()
                    if k.split("_")[0] in ("ASAN", "UBSAN", "LSAN") or k == "LD_PRELOAD"})
        for step in steps:
            args, sets, refused = step[:3]
            check = step[3] if len(step) > 3 else None
            with open(path, "rb") as f:
                raw = f.read()
            form = step[4] if len(step) > 4 else None
            if form is not None:
                p = form.run(brindle, args, env)
            elif "delete" in args:
                p = answered(brindle, args, env)
            else:
                p = subprocess.run([brindle] + args, env=env, capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL, timeout=60)
            where = "%s seed %d: brindle %s" % (fmt, seed, " ".join(args))
            if refused:
                with open(path, "rb") as f:
                    if p.returncode == 0 or f.read() != raw:
                        return failed("%s: a write that breaks an alias was not refused with the file left "
                                      "whole\n%s" % (where, p.stdout + p.stderr))
                continue
            if p.returncode != 0:
                return failed("%s: exit %d\n%s%s" % (where, p.returncode, p.stdout, p.stderr))
            left_out += sets
            try:
                after = reader(path)
            except Exception as e:  # noqa: BLE001 - the reader's own refusal is the finding
                return failed("%s: the tool's reader refuses the file: %s" % (where, e))
            if check:
                problem = check(after)
                if problem:
                    return failed("%s: %s" % (where, problem))
            want, got = copy.deepcopy(before), copy.deepcopy(after)
            for s in left_out:
                drop(want, s)
                drop(got, s)
            if want != got:
                with open(path, encoding="utf-8", errors="replace") as f:
                    now = f.read()
                return failed("%s: what it does not set reads otherwise\nbefore: %r\nafter:  %r\nfile:\n%s" % (
                    where, want, got, now))
            if len(made) > 4 and args[-2:] == ["use", "default"]:
                left_out = []
                if reader(path) != before:
                    return failed("%s: switching back does not give the file back" % where)
        return ""
    finally:
        if keep:
            print("  kept " + home)
        else:
            shutil.rmtree(home, ignore_errors=True)


def checked(brindle, fmt, seed, keep):
    """run_case, with anything it raises (a hung command, a reader gone) said
    as a failure of this file rather than ending the run."""
    try:
        return run_case(brindle, fmt, seed, keep)
    except Exception as e:  # noqa: BLE001 - every fault of one file is that file's finding
        return "%s seed %d: %s: %s" % (fmt, seed, type(e).__name__, e)


def worker(brindle, keep, tasks, results, stopped, formats):
    """Runs file after file until told to stop, then ends its reader. A worker
    whose run ends early (its parent gone or stopped) ends its children
    first."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    try:
        for fmt, seed in iter(tasks.get, None):
            out = "skipped" if stopped[formats.index(fmt)] else checked(brindle, fmt, seed, keep)
            results.put((fmt, seed, out))
    finally:
        JSON5.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--brindle", required=True)
    ap.add_argument("--count", type=int, default=8)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--formats", default=",".join(FORMATS))
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--stop", type=int, default=5, help="failures a format shows before it stops")
    ap.add_argument("--workers", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)),
                    help="files run at once, each in its own HOME")
    a = ap.parse_args()
    formats = a.formats.split(",")
    for fmt in formats:
        if fmt not in FORMATS:
            ap.error("no format %r (there are %s)" % (fmt, ", ".join(FORMATS)))

    # Each file's seed is its format and number, so a file is the same however
    # many workers run and in whatever order they finish. A run stopped (a
    # test's time out) unwinds like an error, workers too, so every child ends.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    ctx = multiprocessing.get_context("fork")
    tasks, results = ctx.Queue(), ctx.Queue()
    stopped = ctx.Array("b", len(formats), lock=False)
    total = 0
    for fmt in formats:
        for i in range(a.count):
            tasks.put((fmt, a.seed + i))
            total += 1
    workers = [ctx.Process(target=worker, args=(a.brindle, a.keep, tasks, results, stopped, formats))
               for _ in range(max(1, a.workers))]
    for w in workers:
        tasks.put(None)
        w.start()

    ran = dict.fromkeys(formats, 0)
    bad = {fmt: [] for fmt in formats}
    refused = {fmt: [] for fmt in formats}
    step = max(1, total // 20)
    done = 0
    try:
        for done in range(1, total + 1):
            fmt, seed, out = results.get()
            if out is None:
                refused[fmt].append(seed)
            elif out != "skipped":
                ran[fmt] += 1
                if out:
                    bad[fmt].append((seed, out))
                    if len(bad[fmt]) >= a.stop:
                        stopped[formats.index(fmt)] = 1
            if done % step == 0 and total > 100:
                print("  %d of %d files" % (done, total), file=sys.stderr, flush=True)
    finally:
        for w in workers:
            if done < total:
                w.terminate()
            w.join()

    me = os.path.abspath(sys.argv[0])
    for fmt in formats:
        for seed, out in sorted(bad[fmt])[:a.stop]:
            print("FAIL " + out)
            print("  again: %s --brindle %s --formats %s --seed %d --count 1 --workers 1 --keep"
                  % (me, a.brindle, fmt, seed))
        # A generated file its tool's own reader refuses would hold nothing,
        # so the generator making one is a fault of this test.
        for seed in refused[fmt][:a.stop]:
            print("FAIL %s seed %d: the generated file is refused by the tool's own reader" % (fmt, seed))
    passed = failed = 0
    for fmt in formats:
        n = len(bad[fmt]) + len(refused[fmt])
        print("%s: %d files, %d failed" % (fmt, ran[fmt] + len(refused[fmt]), n))
        passed += ran[fmt] - len(bad[fmt])
        failed += n
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
