#!/usr/bin/env python3
"""Efficiency at equal quality, ours against Cycles: for every model, each renderer's picture of
--spp samples against its own --reference-sample picture, over several seeds.

    efficiency = 1 / (MSE x time per sample),   printed as ours / Cycles

MSE is taken after the display transform (filmic curve, sRGB; imgdiff.display), in 8-bit levels
squared, over the whole frame and over the product's pixels (those whose centre sees the product
first, from ptrender's --mask), averaged over the seeds; the time per sample is the median over the
seeds. Cycles runs twice per seed, with multiple-scattering GGX (the main row: it matches our
energy-compensated lobes) and with plain GGX. References are cached in --cache: ours keyed by the
kernel and renderer binaries, Cycles' by Blender's version and the scene script's SCENE_VERSION; they are not timed,
so they are rendered unpinned. The timed runs of one model
alternate ours, Cycles, Cycles plain GGX, seed after seed, inside one Blender process pinned with
the renderers to --cpus, so both see the same load. Called by cycles_compare.sh efficiency.
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

import numpy

from imgdiff import display, mad8, read_pfm, read_pgm

HERE = os.path.dirname(os.path.abspath(__file__))
VARIANTS = ("multi", "plain")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", required=True, help="the build holding bin/ptrender and its helpers")
    p.add_argument("--models", required=True)
    p.add_argument("--only", default="", help="keep models whose file name holds this text")
    p.add_argument("--sky", required=True)
    p.add_argument("--size", default="256x256")
    p.add_argument("--spp", type=int, default=64)
    p.add_argument("--reference", type=int, default=1024)
    p.add_argument("--seeds", type=int, default=4)
    p.add_argument("--bounces", type=int, default=8)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--cpus", default="4-7", help="taskset's CPU list for both renderers; empty: not pinned")
    p.add_argument("--cache", required=True)
    p.add_argument("--out", required=True)
    return p.parse_args()


def digest(paths, extra=""):
    h = hashlib.sha256(extra.encode())
    for path in paths:
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:12]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def mse(run, reference, mask=None):
    d = (display(run) - display(reference)) * 255
    if mask is not None:
        d = d[mask]
    return float(numpy.mean(d * d))


class Bench:
    def __init__(self, a):
        self.a = a
        self.ptrender = os.path.join(a.build, "bin", "ptrender")
        self.glbinfo = os.path.join(a.build, "bin", "glbinfo")
        self.texture2png = os.path.join(a.build, "bin", "texture2png")
        # What makes our picture: the kernels and the renderer's host side.
        pictures = sorted(glob.glob(os.path.join(a.build, "lib", "kestrava-studio", "libkestrava_kernels*.so")))
        self.ours_key = "ours-" + digest(pictures + [os.path.join(a.build, "lib", "libkestrava_renderer.a")])
        blender = subprocess.run(["blender", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
        with open(os.path.join(HERE, "cycles_scene.py")) as f:
            version = re.search(r"^SCENE_VERSION = (\d+)", f.read(), re.M).group(1)
        self.cycles_key = "cycles%s-%s" % (version, digest([], blender))
        self.sky_name = os.path.splitext(os.path.basename(a.sky))[0]
        os.makedirs(a.cache, exist_ok=True)
        os.makedirs(a.out, exist_ok=True)

    def cached(self, name, kind, ext):
        a = self.a
        return os.path.join(a.cache, "%s-%s-%s-b%d-r%d-%s.%s" % (name, a.size, self.sky_name, a.bounces, a.reference,
                                                                kind, ext))

    def ours_command(self, glb, spp, seed, work, linear, mask=None):
        a = self.a
        command = [self.ptrender, "--glb", glb, "--sky", a.sky, "--size", a.size, "--spp", str(spp), "--bounces",
                   str(a.bounces), "--threads", str(a.threads), "--seed", str(seed), "--no-denoise", "--out",
                   os.path.join(work, "ours.png"), "--linear", linear]
        return command + (["--mask", mask] if mask else [])

    def blender(self, glb, info, steps, work, log, pinned):
        """Runs the steps in one Blender process; its log's text, or None when it failed."""
        a = self.a
        plan = os.path.join(work, "plan.json")
        with open(plan, "w") as f:
            json.dump(steps, f)
        command = ["blender", "-b", "--factory-startup", "-noaudio", "--python-exit-code", "1", "-P",
                   os.path.join(HERE, "cycles_scene.py"), "--", "--glb", glb, "--sky", a.sky, "--size", a.size,
                   "--spp", str(a.spp), "--bounces", str(a.bounces), "--threads", str(a.threads),
                   "--texture2png", self.texture2png, "--ours-scene", info, "--plan", plan]
        if pinned and a.cpus:
            command = ["taskset", "-c", a.cpus] + command
        with open(log, "w") as f:
            result = subprocess.run(command, stdout=f, stderr=subprocess.STDOUT)
        with open(log) as f:
            return f.read() if result.returncode == 0 else None

    def model(self, glb):
        a = self.a
        name = os.path.splitext(os.path.basename(glb))[0]
        work = tempfile.mkdtemp(prefix="efficiency-%s-" % name, dir=a.out)
        info = subprocess.run([self.glbinfo, glb], capture_output=True, text=True, check=True).stdout.strip()

        references = {"ours": self.cached(name, self.ours_key, "pfm"), "mask": self.cached(name, self.ours_key, "pgm")}
        for v in VARIANTS:
            references[v] = self.cached(name, "%s-%s" % (self.cycles_key, v), "pfm")
        steps = []
        if not (os.path.exists(references["ours"]) and os.path.exists(references["mask"])):
            steps.append({"ours": self.ours_command(glb, a.reference, 0, work, references["ours"], references["mask"])})
        for v in VARIANTS:
            if not os.path.exists(references[v]):
                steps.append({"cycles": {"spp": a.reference, "seed": 0, "distribution": v, "out": references[v]}})
        log = os.path.join(a.out, "efficiency-%s-references.log" % name)
        if steps and self.blender(glb, info, steps, work, log, pinned=False) is None:
            return {"name": name, "failed": log}

        steps = []
        runs = {k: [] for k in ("ours",) + VARIANTS}  # (step index, picture)
        for seed in range(1, a.seeds + 1):
            picture = os.path.join(work, "ours-%d.pfm" % seed)
            runs["ours"].append((len(steps), picture))
            steps.append({"ours": self.ours_command(glb, a.spp, seed, work, picture)})
            for v in VARIANTS:
                picture = os.path.join(work, "cycles-%s-%d.pfm" % (v, seed))
                runs[v].append((len(steps), picture))
                steps.append({"cycles": {"spp": a.spp, "seed": seed, "distribution": v, "out": picture}})
        log = os.path.join(a.out, "efficiency-%s.log" % name)
        text = self.blender(glb, info, steps, work, log, pinned=True)
        if text is None:
            return {"name": name, "failed": log}
        timings = {int(m.group(1)): (float(m.group(2)), float(m.group(3)))
                   for m in re.finditer(r"^STEP (\d+) ([0-9.]+) cpu ([0-9.]+)", text, re.M)}
        flags = re.findall(r"^CYCLES_(?:IGNORED|MISSING_IMAGE|DIFFERS) (.*)$", text, re.M)

        mask = read_pgm(references["mask"])
        row = {"name": name, "flags": flags, "product pixels": int(mask.sum())}
        ref = {k: read_pfm(references[k]) for k in ("ours",) + VARIANTS}
        for k, done in runs.items():
            pictures = [read_pfm(p) for _, p in done]
            row[k] = {
                "wall": 1000 * statistics.median(timings[i][0] for i, _ in done) / a.spp,
                "cpu": 1000 * statistics.median(timings[i][1] for i, _ in done) / a.spp,
                "frame": statistics.mean(mse(p, ref[k]) for p in pictures),
                "product": statistics.mean(mse(p, ref[k], mask) for p in pictures) if mask.any() else float("nan"),
            }
        for clock in CLOCKS:
            for region in REGIONS:
                for v in VARIANTS:
                    ours, theirs = row["ours"], row[v]
                    row[key(clock, region, v)] = (theirs[region] * theirs[clock]) / (ours[region] * ours[clock])
        row["converged mad8"] = {v: mad8(ref["ours"], ref[v]) for v in VARIANTS}
        shutil.rmtree(work)
        return row


CLOCKS, REGIONS = ("wall", "cpu"), ("frame", "product")


def key(clock, region, variant):
    return "%s %s %s" % (clock, region, variant)


def main():
    a = parse_args()
    bench = Bench(a)
    models = sorted(m for m in glob.glob(os.path.join(a.models, "*.glb")) if a.only in os.path.basename(m))
    if not models:
        sys.exit("efficiency: no models in %s" % a.models)
    print("%s, %d samples against %d-sample references of each renderer, %d seeds, sky %s, ours %d bounces = "
          "Cycles max_bounces %d, %d threads each%s; efficiency = 1 / (MSE x time per sample), ours / Cycles"
          % (a.size, a.spp, a.reference, a.seeds, bench.sky_name, a.bounces, max(a.bounces - 1, 0), a.threads,
             ", pinned to CPUs " + a.cpus if a.cpus else ""))
    print("machine: %d threads, load average %s" % (os.cpu_count(), load()))
    print("per sample: wall-clock ms, processor ms; RMSE in 8-bit display levels; efficiency ratio ours / Cycles by\n"
          "the wall clock and by processor time, over the frame (F) and the product's pixels (P); Cycles with\n"
          "multiple-scattering GGX (main) and plain GGX (ggx); MAD: mean |ours - Cycles| of the references")
    print("%-27s %-17s|%-17s|%-20s|%-20s|%-23s|%-23s|%-11s|" % (
        "", " wall ms", " processor ms", " RMSE frame", " RMSE product", " wall eff F / P", " processor eff F / P",
        " MAD@ref"))
    print("%-27s %5s %5s %5s | %5s %5s %5s | %6s %6s %6s | %6s %6s %6s | %4s %4s %4s %4s | %4s %4s %4s %4s | %4s %4s |"
          " %s" % (("model",) + ("ours", "Cyc", "ggx") * 4 + ("main", "ggx") * 4 + ("main", "ggx") +
                   ("load before -> after; not the same scene",)))
    rows = []
    results = open(os.path.join(a.out, "efficiency.jsonl"), "a")
    for glb in models:
        before = load()
        row = bench.model(glb)
        if "failed" in row:
            print("%-27s failed, see %s" % (row["name"], row["failed"]), flush=True)
            continue
        rows.append(row)
        results.write(json.dumps(row) + "\n")
        results.flush()
        r = lambda k, region: row[k][region] ** 0.5
        ks = ("ours",) + VARIANTS
        print("%-27s %5.1f %5.1f %5.1f | %5.1f %5.1f %5.1f | %6.2f %6.2f %6.2f | %6.2f %6.2f %6.2f | %4.2f %4.2f %4.2f "
              "%4.2f | %4.2f %4.2f %4.2f %4.2f | %4.1f %4.1f | %s -> %s%s" % (
                  (row["name"],) + tuple(row[k]["wall"] for k in ks) + tuple(row[k]["cpu"] for k in ks) +
                  tuple(r(k, "frame") for k in ks) + tuple(r(k, "product") for k in ks) +
                  tuple(row[key(c, g, v)] for c in CLOCKS for g in REGIONS for v in VARIANTS) +
                  (row["converged mad8"]["multi"], row["converged mad8"]["plain"], before, load(),
                   "; FLAGGED: " + "; ".join(row["flags"]) if row["flags"] else "")), flush=True)
    summarise(rows)
    print("load average afterwards: %s" % load())


def summarise(rows):
    # A row whose scene Cycles was not given in full is printed, not scored.
    flagged = [row["name"] for row in rows if row["flags"]]
    rows = [row for row in rows if not row["flags"]]
    if not rows:
        return
    for clock in CLOCKS:
        for region in REGIONS:
            for v in VARIANTS:
                k = key(clock, region, v)
                values = [row[k] for row in rows if numpy.isfinite(row[k])]
                lowest = min(rows, key=lambda row: row[k] if numpy.isfinite(row[k]) else numpy.inf)
                print("efficiency ratio by %-9s %-7s %-9s over %d models: median %.2f, lowest %.2f (%s)" % (
                    "wall clock" if clock == "wall" else "processor", region, "main" if v == "multi" else "plain GGX",
                    len(values), statistics.median(values), lowest[k], lowest["name"]))
    for v in VARIANTS:
        print("mean |ours - Cycles %s| of the references, 8-bit levels: median %.2f" % (
            "main" if v == "multi" else "plain GGX", statistics.median(row["converged mad8"][v] for row in rows)))
    print("not the same scene on Cycles' side, not scored: %s" % (", ".join(flagged) if flagged else "none"))


if __name__ == "__main__":
    main()
