#!/usr/bin/env python3
"""Runs every benchmark beside its anchor on this machine and writes
bench/RESULTS.md. Each comparison is measured in the same run, the two sides
alternating over several rounds; the figures are the medians of the rounds.

    run.py BUILD_DIR [--seconds S] [--rounds N] [--out FILE]

Everything runs on 127.0.0.1 in a temporary directory; nothing outside it is
touched.
"""
import argparse
import datetime
import json
import os
import platform
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PIN = "4711"
HEALTH_BODY = '{"ok":true,"service":"vaxel-agent"}'


def log(*parts):
    print("bench:", *parts, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on port {port}")


def proc_status(pid):
    """VmRSS and VmHWM of a process, in KiB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0])
    return out


def tree_rss_kib(pid):
    """The RSS of a process and its children (nginx's master and workers)."""
    total = proc_status(pid)["VmRSS"]
    try:
        children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    except FileNotFoundError:
        children = []
    for child in children:
        try:
            total += proc_status(int(child))["VmRSS"]
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def cpu_seconds(pid):
    """User and system time of a process and its children so far."""
    ticks = os.sysconf("SC_CLK_TCK")
    pids = [pid] + [int(c) for c in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True,
                                                   text=True).stdout.split()]
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    return total / ticks


def median(values):
    return statistics.median(values) if values else float("nan")


# --- wrk -------------------------------------------------------------------

UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}


def to_ms(text):
    m = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text.strip())
    return float(m.group(1)) * UNITS[m.group(2)]


def sign_in_slice(args):
    """Seconds of one sign-in slice: the two sides alternate in these."""
    return max(2, args.seconds // 2)


def wrk(url, seconds, threads=2, connections=64, script=None, timeout="10s", server=None):
    cmd = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s", "--latency",
           "--timeout", timeout]
    if script:
        cmd += ["-s", script]
    cpu_before = cpu_seconds(server) if server else 0.0
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    cpu_after = cpu_seconds(server) if server else 0.0
    result = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
              "requests": int(re.search(r"(\d+) requests in", out).group(1)), "non2xx": 0, "errors": 0}
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}%\s+(\S+)", out, re.M)
        result[f"p{pct}"] = to_ms(m.group(1))
    if m := re.search(r"Non-2xx or 3xx responses: (\d+)", out):
        result["non2xx"] = int(m.group(1))
    if m := re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out):
        result["errors"] = sum(int(g) for g in m.groups())
    # The server's CPU time per request: less disturbed by other load than
    # requests per second.
    result["cpu_us"] = (cpu_after - cpu_before) / max(result["requests"], 1) * 1e6
    return result


# --- the processes under test ---------------------------------------------

class Processes:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.agent = os.path.join(build, "vaxel-agent")
        self.children = []

    def spawn(self, cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        self.children.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.children):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def agent_run(self, config_dir, *args):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.work}
        return subprocess.run([self.agent, "--config-dir", config_dir, *args], env=env, check=True,
                              capture_output=True, text=True).stdout

    def start_tolva(self):
        p = self.spawn([os.path.join(self.build, "tolva-dev"), "--port", "0"], stdout=subprocess.PIPE, text=True)
        line = p.stdout.readline()
        return int(re.search(r":(\d+)\s*$", line).group(1))

    def start_serve(self, config_dir):
        port = free_port()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.work}
        p = self.spawn([self.agent, "--config-dir", config_dir, "serve", "--listen", f"127.0.0.1:{port}"],
                       env=env, stderr=subprocess.DEVNULL)
        wait_for_port(port)
        return p, port

    def start_nginx(self, status_body):
        prefix = os.path.join(self.work, "nginx")
        os.makedirs(os.path.join(prefix, "tmp"), exist_ok=True)
        port = free_port()
        conf = os.path.join(prefix, "nginx.conf")
        temp = "\n".join(f"  {name}_temp_path {prefix}/tmp/{name};"
                         for name in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        with open(conf, "w") as f:
            f.write(f"""worker_processes auto;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
{temp}
  server {{
    listen 127.0.0.1:{port};
    location = /health {{ default_type application/json; return 200 '{HEALTH_BODY}'; }}
    location = /status {{ default_type application/json; return 200 '{status_body}'; }}
  }}
}}
""")
        p = self.spawn(["nginx", "-p", prefix, "-e", f"{prefix}/error.log", "-c", conf],
                       stderr=subprocess.DEVNULL)
        wait_for_port(port)
        return p, port


# --- the figures -------------------------------------------------------------

def daemon_figures(ps, args, rows, notes):
    tolva_port = ps.start_tolva()
    device = os.path.join(ps.work, "device")
    ps.agent_run(device, "init", "--tenant", "acme", "--tolva-url", f"http://127.0.0.1:{tolva_port}")
    ps.agent_run(device, "enroll")
    serve, port = ps.start_serve(device)
    time.sleep(0.5)
    idle = proc_status(serve.pid)

    ours = f"http://127.0.0.1:{port}"
    status_body = urllib.request.urlopen(ours + "/status").read().decode()
    nginx, nginx_port = ps.start_nginx(status_body)
    anchor = f"http://127.0.0.1:{nginx_port}"
    time.sleep(0.5)
    nginx_idle = tree_rss_kib(nginx.pid)

    # One short warm-up each, then the measured rounds, alternating.
    for url in (ours + "/health", anchor + "/health", ours + "/status"):
        wrk(url, 1)
    results = {k: [] for k in ("health", "nginx_health", "status", "nginx_status")}
    for r in range(args.rounds):
        log(f"daemon round {r + 1}/{args.rounds}")
        results["health"].append(wrk(ours + "/health", args.seconds, server=serve.pid))
        results["nginx_health"].append(wrk(anchor + "/health", args.seconds, server=nginx.pid))
        results["status"].append(wrk(ours + "/status", args.seconds, server=serve.pid))
        results["nginx_status"].append(wrk(anchor + "/status", args.seconds, server=nginx.pid))
    for name, runs in results.items():
        bad = sum(x["non2xx"] + x["errors"] for x in runs)
        if bad:
            notes.append(f"{name}: {bad} non-2xx answers or socket errors during the runs.")
    med = {k: {m: median([x[m] for x in v]) for m in ("rps", "p50", "p99", "cpu_us")}
           for k, v in results.items()}
    hwm_http = proc_status(serve.pid)["VmHWM"]

    rows.append(("1. GET /health, requests/s", f"{med['health']['rps']:,.0f}",
                 f"{med['nginx_health']['rps']:,.0f} (nginx)", med["health"]["rps"] / med["nginx_health"]["rps"],
                 ">= 1.0", med["health"]["rps"] >= med["nginx_health"]["rps"]))
    rows.append(("1. GET /health, p99 latency", f"{med['health']['p99']:.2f} ms",
                 f"{med['nginx_health']['p99']:.2f} ms (nginx)",
                 med["health"]["p99"] / med["nginx_health"]["p99"], "<= 1.0",
                 med["health"]["p99"] <= med["nginx_health"]["p99"]))
    rows.append(("1. GET /health, server CPU time per request", f"{med['health']['cpu_us']:.1f} us",
                 f"{med['nginx_health']['cpu_us']:.1f} us (nginx)",
                 med["health"]["cpu_us"] / med["nginx_health"]["cpu_us"], "-", None))
    rows.append(("1. GET /status, requests/s", f"{med['status']['rps']:,.0f}",
                 f"{med['nginx_status']['rps']:,.0f} (nginx, same bytes, no Tolva call)",
                 med["status"]["rps"] / med["nginx_status"]["rps"], "-", None))
    rows.append(("1. GET /status, p99 latency", f"{med['status']['p99']:.2f} ms",
                 f"{med['nginx_status']['p99']:.2f} ms (nginx)",
                 med["status"]["p99"] / med["nginx_status"]["p99"], "-", None))

    # 2: sign-in with a PIN, against libsodium's verification of the same hash
    # on as many threads as the daemon has workers.
    ps.agent_run(device, "pin", "set", "--pin", PIN)
    lua = os.path.join(ps.work, "auth.lua")
    with open(lua, "w") as f:
        f.write('wrk.method = "POST"\n'
                f"wrk.body = '{{\"pin\":\"{PIN}\"}}'\n"
                'wrk.headers["Content-Type"] = "application/json"\n')
    verify = [os.path.join(ps.build, "bench", "pwhash_verify"), os.path.join(device, "pin.hash"), PIN,
              str(os.cpu_count()), str(args.seconds)]
    wrk(ours + "/auth", 1, connections=4, script=lua)
    # Argon2 is bound by memory bandwidth, which other guests of a virtual
    # machine share: the two sides alternate in short slices, and the cost is
    # the CPU time each spends on one sign-in or one verification.
    slice_s = sign_in_slice(args)
    verify[-1] = str(slice_s)
    auth_runs, verify_runs = [], []
    for r in range(2 * args.rounds):
        log(f"sign-in slice {r + 1}/{2 * args.rounds}")
        auth_runs.append(wrk(ours + "/auth", slice_s, connections=4, script=lua, server=serve.pid))
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        run = json.loads(subprocess.run(verify, capture_output=True, text=True, check=True).stdout)
        after_usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after_usage.ru_utime - before.ru_utime) + (after_usage.ru_stime - before.ru_stime)
        run["cpu_ms"] = cpu / max(run["verifications"], 1) * 1e3
        verify_runs.append(run)
    bad = sum(x["non2xx"] + x["errors"] for x in auth_runs)
    if bad:
        notes.append(f"POST /auth: {bad} non-2xx answers or socket errors during the runs.")
    auth_rps = median([x["rps"] for x in auth_runs])
    verify_ps = median([x["per_second"] for x in verify_runs])
    auth_cpu = median([x["cpu_us"] / 1e3 for x in auth_runs])
    verify_cpu = median([x["cpu_ms"] for x in verify_runs])
    rows.append(("2. POST /auth with PIN, CPU time per sign-in", f"{auth_cpu:.1f} ms",
                 f"{verify_cpu:.1f} ms per verification (crypto_pwhash_str_verify)",
                 auth_cpu / verify_cpu, "<= 1.05", auth_cpu / verify_cpu <= 1.05))
    rows.append(("2. POST /auth with PIN, requests/s", f"{auth_rps:,.1f}",
                 f"{verify_ps:,.1f} verifications/s ({os.cpu_count()} threads)",
                 verify_ps / auth_rps, "-", None))
    rows.append(("2. POST /auth with PIN, p50 / p99 latency",
                 f"{median([x['p50'] for x in auth_runs]):.1f} / {median([x['p99'] for x in auth_runs]):.1f} ms",
                 f"{median([x['median_ms'] for x in verify_runs]):.1f} ms (one verification, median)",
                 None, "-", None))

    after = proc_status(serve.pid)
    hwm_all = after["VmHWM"]
    rows.append(("5. serve, idle resident size", f"{idle['VmRSS'] / 1024:.1f} MiB",
                 f"{nginx_idle / 1024:.1f} MiB (nginx, master and workers)",
                 idle["VmRSS"] / nginx_idle, "< 8 MiB", idle["VmRSS"] < 8 * 1024))
    rows.append(("5. serve, idle resident size after the loads of (1) and (2)", f"{after['VmRSS'] / 1024:.1f} MiB",
                 "-", None, "-", None))
    rows.append(("5. serve, peak resident size under (1)", f"{hwm_http / 1024:.1f} MiB", "-", None, "-", None))
    rows.append(("5. serve, peak resident size under (1) and (2)", f"{hwm_all / 1024:.1f} MiB",
                 f"{os.cpu_count()} x 19 MiB Argon2 memory", None, "-", None))
    return tolva_port


def hyperfine(commands, runs, prepare=None):
    cmd = ["hyperfine", "-N", "--warmup", "5", "--runs", str(runs), "--style", "none"]
    out = os.path.join(tempfile.gettempdir(), f"hyperfine-{os.getpid()}.json")
    cmd += ["--export-json", out]
    if prepare:
        cmd += ["--prepare", prepare]
    subprocess.run(cmd + commands, check=True, capture_output=True)
    with open(out) as f:
        data = json.load(f)
    os.unlink(out)
    return [r["median"] * 1e3 for r in data["results"]]


def command_figures(ps, args, rows):
    # status against a Tolva that refuses connections: a port nothing holds.
    device = os.path.join(ps.work, "refused")
    ps.agent_run(device, "init", "--tenant", "acme", "--tolva-url", f"http://127.0.0.1:{free_port()}")
    floors = os.path.join(ps.build, "bench")
    agent_status = f"{ps.agent} --config-dir {device} status"
    floor_status = f"{floors}/floor_status {device}"
    fresh = os.path.join(ps.work, "fresh")
    agent_init = f"{ps.agent} --config-dir {fresh} init"
    floor_init = f"{floors}/floor_init {fresh}"

    status, init = {"ours": [], "floor": []}, {"ours": [], "floor": []}
    for r in range(args.rounds):
        log(f"command round {r + 1}/{args.rounds}")
        a, b = hyperfine([agent_status, floor_status], args.command_runs)
        status["ours"].append(a)
        status["floor"].append(b)
        a, b = hyperfine([agent_init, floor_init], args.command_runs, prepare=f"rm -rf {fresh}")
        init["ours"].append(a)
        init["floor"].append(b)
    for name, m in (("status (Tolva refusing)", status), ("init (fresh directory)", init)):
        ours, floor = median(m["ours"]), median(m["floor"])
        rows.append((f"3. {name}, whole process", f"{ours:.2f} ms", f"{floor:.2f} ms (static C floor)",
                     ours / floor, "<= 2.0", ours / floor <= 2.0))


def time_v(cmd):
    """Wall time in ms and peak resident size in KiB of one process."""
    start = time.perf_counter()
    res = subprocess.run(["/usr/bin/time", "-v", *cmd], capture_output=True, text=True, check=True)
    wall = (time.perf_counter() - start) * 1e3
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", res.stderr).group(1))
    return wall, peak


def factory_figures(ps, args, rows):
    out = os.path.join(ps.work, "factory")
    os.makedirs(out, exist_ok=True)
    ours_cmd = [ps.agent, "--config-dir", os.path.join(ps.work, "unused"), "factory", "batch", "--count",
                "10000", "--tenant", "acme", "--output", os.path.join(out, "ours.json")]
    floor_cmd = [os.path.join(ps.build, "bench", "floor_batch"), "10000", os.path.join(out, "floor.json")]
    time_v(ours_cmd)
    time_v(floor_cmd)
    ours, floor = [], []
    for r in range(args.factory_rounds):
        log(f"factory round {r + 1}/{args.factory_rounds}")
        ours.append(time_v(ours_cmd))
        floor.append(time_v(floor_cmd))
    ours_ms, floor_ms = median([x[0] for x in ours]), median([x[0] for x in floor])
    ours_kib, floor_kib = max(x[1] for x in ours), max(x[1] for x in floor)
    rows.append(("4. factory batch --count 10000, whole process", f"{ours_ms:.0f} ms",
                 f"{floor_ms:.0f} ms (C floor, libsodium)", ours_ms / floor_ms, "<= 1.2", ours_ms / floor_ms <= 1.2))
    rows.append(("4. factory batch --count 10000, peak memory", f"{ours_kib / 1024:.1f} MiB",
                 f"{floor_kib / 1024:.1f} MiB (C floor)", ours_kib / floor_kib, "reported", None))


MICRO = [
    ("key generation", "BM_GenerateKeypair", "BM_Anchor_crypto_sign_keypair", "crypto_sign_keypair"),
    ("signing a challenge (decode, sign, encode)", "BM_SignChallenge", "BM_Anchor_crypto_sign_detached",
     "crypto_sign_detached"),
    ("decode_b64url, unpadded", "BM_DecodeB64url", "BM_Anchor_sodium_base642bin", "sodium_base642bin"),
    ("decode_b64url, padded standard", "BM_DecodeB64urlStandardPadded", None, None),
    ("record reader, config.json", "BM_ReadConfig", "BM_Anchor_json_parse_config", "nlohmann::json::parse"),
    ("record reader, 10000-device manifest", "BM_ReadManifest10000", "BM_Anchor_json_parse_manifest",
     "nlohmann::json::parse"),
    ("PHC parsing", "BM_ParsePhc", None, None),
]


def fmt_time(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.0f} ns"


def micro_figures(ps, args, rows):
    log("micro-benchmarks")
    out = subprocess.run([os.path.join(ps.build, "bench", "vaxel-micro"), "--benchmark_format=json",
                          f"--benchmark_min_time={args.micro_time}", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            times[b["run_name"]] = b["real_time"] * scale[b["time_unit"]]
    for label, name, anchor, anchor_label in MICRO:
        ours = times[name]
        if anchor:
            rows.append((f"6. {label}", fmt_time(ours), f"{fmt_time(times[anchor])} ({anchor_label})",
                         ours / times[anchor], "-", None))
        else:
            rows.append((f"6. {label}", fmt_time(ours), "-", None, "-", None))


def machine_line():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    load = os.getloadavg()
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return (f"CPU {model}, {os.cpu_count()} cores, {mem_kib / 1024 / 1024:.1f} GiB memory, "
            f"Linux {platform.release()}, {now}, load average at the end {load[0]:.2f}")


def write_results(path, rows, notes, args, elapsed):
    lines = ["# Benchmark results", "",
             "Written by `./scripts/bench`; every comparison was measured in the same run, the two sides "
             f"alternating over {args.rounds} rounds (factory: {args.factory_rounds}), and each figure is the "
             "median of its rounds. Ratio is ours divided by the anchor.", "",
             f"Machine: {machine_line()}.", "",
             "| Figure | Ours | Anchor | Ratio | Target | Met |", "|---|---|---|---|---|---|"]
    for figure, ours, anchor, ratio, target, met in rows:
        r = "-" if ratio is None else f"{ratio:.2f}"
        m = "-" if met is None else ("yes" if met else "**no**")
        lines.append(f"| {figure} | {ours} | {anchor} | {r} | {target} | {m} |")
    lines += ["", "How each figure is taken:", "",
              f"- (1) wrk, 2 threads, 64 connections, {args.seconds} s a run, against nginx "
              "(Debian package, `worker_processes auto`, `return 200` of the same bytes) on another loopback "
              "port; the agent's Tolva is tools/tolva-dev on loopback.",
              f"- (2) wrk, 2 threads, 4 connections, `POST /auth` with the right PIN as JSON, against a C "
              f"program calling `crypto_pwhash_str_verify` on the same `pin.hash` on {os.cpu_count()} threads; "
              f"the two alternate in {sign_in_slice(args)} s slices, {2 * args.rounds} of each, since "
              "Argon2's speed follows the memory bandwidth the machine's other guests leave. The cost is "
              "CPU time: the daemon's per sign-in (Tolva's calls included, tools/tolva-dev's own work not), "
              "the program's per verification.",
              f"- (3) hyperfine, {args.command_runs} runs a round, against static C programs that do the same "
              "file work: for status, read config.json, stat pin.hash, one refused TCP connect, print; for "
              "init, random bytes, device.key and config.json written through a temporary file, fsync and "
              "rename, print.",
              "- (4) wall time of the whole process and peak resident size (`/usr/bin/time -v`), against a C "
              "program that makes 10000 libsodium key pairs and writes the same manifest the same way.",
              "- (5) VmRSS of `serve` half a second after start, before any request; VmHWM after the loads "
              "of (1) and then (2).",
              "- (6) Google Benchmark, median of 3 repetitions; the anchors are the bare library calls.",
              "", f"The whole run took {elapsed / 60:.1f} minutes."]
    if args.seconds != 10:
        lines.append(f"The wrk runs were shortened from 10 s to {args.seconds} s to fit the time budget.")
    if notes:
        lines += ["", "Notes:", ""] + [f"- {n}" for n in notes]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--factory-rounds", type=int, default=5)
    parser.add_argument("--command-runs", type=int, default=100)
    parser.add_argument("--micro-time", type=float, default=0.3)
    parser.add_argument("--out", default=os.path.join(HERE, "RESULTS.md"))
    parser.add_argument("--only", choices=["daemon", "commands", "factory", "micro"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    start = time.monotonic()
    rows, notes = [], []
    work = tempfile.mkdtemp(prefix="vaxel-bench-")
    ps = Processes(build, work)
    figures = {"daemon": lambda: daemon_figures(ps, args, rows, notes),
               "commands": lambda: command_figures(ps, args, rows),
               "factory": lambda: factory_figures(ps, args, rows),
               "micro": lambda: micro_figures(ps, args, rows)}
    failed = False
    try:
        for name, run in figures.items():
            if args.only not in (None, name):
                continue
            try:
                run()
            except (subprocess.CalledProcessError, OSError, RuntimeError, ValueError, KeyError) as e:
                failed = True
                detail = getattr(e, "stderr", None) or ""
                notes.append(f"The {name} figures failed: {e} {str(detail).strip()[:300]}")
                log(notes[-1])
            ps.stop_all()
    finally:
        ps.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    rows.sort(key=lambda row: row[0].split(".")[0])
    write_results(args.out, rows, notes, args, time.monotonic() - start)
    print(open(args.out).read())
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
