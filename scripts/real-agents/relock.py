#!/usr/bin/env python3
"""Regenerates package-lock.json from package.json with this machine's npm, in a form `npm ci` accepts.

usage: relock.py

Some pinned CLIs name optional platform packages that were never published (every platform of
@factory/cli 0.225.1, several of opencode-ai 1.19.5). npm 11 leaves those out of the lock it writes,
and its own `npm ci` then refuses that lock ("Missing: NAME@ from lock file"). Each one gets an
entry with the version asked for and nothing to fetch: `npm ci` accepts it, finds the package
absent from the registry when it installs, and goes on, as for any optional package that fails.
Ends by running `npm ci --dry-run` on the result, so a lock it writes is one npm accepts.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def resolves(packages, location, name):
    """Whether a package at LOCATION finds NAME, the way node walks up node_modules folders."""
    while True:
        if (location + "/" if location else "") + "node_modules/" + name in packages:
            return True
        if not location:
            return False
        cut = location.rfind("/node_modules/")
        location = location[:cut] if cut >= 0 else ""


def add_unpublished(packages):
    """Entries for the optional dependencies npm could not resolve; what was added, as NAME@VERSION."""
    added = []
    for location, meta in list(packages.items()):
        for name, version in sorted((meta.get("optionalDependencies") or {}).items()):
            if resolves(packages, location, name):
                continue
            place = "node_modules/" + name
            if place in packages:
                place = location + "/" + place
            packages[place] = {"version": version, "optional": True}
            added.append("%s@%s" % (name, version))
    return added


def missing_required(packages):
    return ["%s needs %s" % (location or "the root", name)
            for location, meta in packages.items()
            for name in meta.get("dependencies") or {}
            if not resolves(packages, location, name)]


def main():
    with tempfile.TemporaryDirectory(prefix="vesk-relock.") as work:
        shutil.copy(os.path.join(HERE, "package.json"), work)
        npm = ["npm", "--cache", os.path.join(work, "cache"), "--no-audit", "--no-fund", "--ignore-scripts"]
        subprocess.run(npm + ["install", "--package-lock-only"], cwd=work, check=True)
        path = os.path.join(work, "package-lock.json")
        with open(path) as f:
            lock = json.load(f)
        packages = lock["packages"]
        problems = missing_required(packages)
        if problems:
            sys.exit("relock: npm left required packages out of the lock: " + "; ".join(problems))
        added = add_unpublished(packages)
        lock["packages"] = dict(sorted(packages.items()))
        with open(path, "w") as f:
            json.dump(lock, f, indent=2)
            f.write("\n")
        subprocess.run(npm + ["ci", "--dry-run"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        shutil.copy(path, os.path.join(HERE, "package-lock.json"))
    print("relock: wrote package-lock.json; entries for unpublished optional packages: " + (", ".join(added) or "none"))


if __name__ == "__main__":
    main()
