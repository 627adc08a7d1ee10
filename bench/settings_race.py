#!/usr/bin/env python3
# How many of the agent's writes to a project's .claude/settings.local.json the app's add_directory
# loses when both write it at once. The agent takes no lock of the app's: a thread here plays it,
# rewriting the file whole RULES times with one rule more each time (through a file renamed over
# it, or written into it in place), while one marnel-invoke --script runs CALLS add_directory
# calls. A rule missing at the end was lost to one of the app's renames. Run by hand:
#
#   /usr/bin/python3 bench/settings_race.py build/marnel-invoke rename 1500 3000
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

invoke, mode, calls, rules = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
home = tempfile.mkdtemp(prefix="marnel-settings-race-")
project = os.path.join(home, "proj")
os.makedirs(os.path.join(project, ".claude"))
path = os.path.join(project, ".claude", "settings.local.json")
with open(path, "w") as f:
    json.dump({"permissions": {"allow": [], "additionalDirectories": []}}, f)


def agent():
    for i in range(rules):
        while True:
            try:
                with open(path) as f:
                    doc = json.load(f)
                break
            except (ValueError, FileNotFoundError):
                continue  # caught in the middle of a write in place
        doc.setdefault("permissions", {}).setdefault("allow", []).append("Bash(rule-%d)" % i)
        text = json.dumps(doc, indent=2)
        if mode == "rename":
            with open(path + ".agent", "w") as f:
                f.write(text)
            os.replace(path + ".agent", path)
        else:
            with open(path, "w") as f:
                f.write(text)


script = "".join(
    json.dumps({"cmd": "add_directory", "args": {"projectPath": project, "path": "/d/%d" % i}}) + "\n"
    for i in range(calls)
)
started = time.monotonic()
app = subprocess.Popen([invoke, "--script"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                       env=dict(os.environ, HOME=home))
writer = threading.Thread(target=agent)
writer.start()
out, _ = app.communicate(script.encode())
writer.join()
with open(path) as f:
    allow = set(json.load(f)["permissions"]["allow"])
lost = sum("Bash(rule-%d)" % i not in allow for i in range(rules))
errors = [json.loads(line)["error"] for line in out.decode().splitlines() if '"error"' in line]
print("%s: %d of %d rules lost in %d calls (%d calls failed: %s) in %.1f s" % (
    mode, lost, rules, calls, len(errors), "; ".join(sorted(set(errors))) or "none", time.monotonic() - started))
shutil.rmtree(home)
