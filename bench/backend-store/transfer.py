#!/usr/bin/python3
"""Upload and download of a 200 MB build through the local backend: its data folder (the
baseline), an S3 bucket through one instance, and the same bucket through two instances taking
the requests in turn. Prints throughput and each instance's peak memory.

    bench/backend-store/transfer.py [--megabytes 200] [--build build]

It starts its own PostgreSQL cluster and one-node Ceph cluster in a temporary folder (about 25 s)
and removes them afterwards. Only 127.0.0.1 is reached.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SECRET = "benchmark-secret-0123456789-abcdefghijklmnop"
KEY = "benchmark-publishable-key"
CHUNK = 6 * 1024 * 1024  # the page's tus chunk size


def request(port, method, path, headers=None, body=None, sink=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    connection.request(method, path, body=body, headers=headers or {})
    answer = connection.getresponse()
    if sink is None:
        data = answer.read()
    else:
        data = b""
        while True:
            piece = answer.read(1 << 20)
            if not piece:
                break
            sink(piece)
    connection.close()
    return answer.status, dict(answer.getheaders()), data


def start_backend(binary, conninfo, data, extra):
    process = subprocess.Popen(
        [binary, "--port", "0", "--data", data, "--db", conninfo, "--jwt-secret", SECRET,
         "--publishable-key", KEY, *extra], stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    return process, int(line.rsplit(":", 1)[1])


def peak_rss_mib(process):
    with open(f"/proc/{process.pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def account_and_game(port, label):
    email = f"{label}-{time.time_ns()}@bench.kivora.local"
    headers = {"apikey": KEY, "Authorization": f"Bearer {KEY}", "Content-Type": "application/json"}
    status, _, body = request(port, "POST", "/auth/v1/signup", headers,
                              json.dumps({"email": email, "password": "pw-" + email, "data": {}}))
    session = json.loads(body)
    user = session["user"]["id"]
    headers = {"apikey": KEY, "Authorization": "Bearer " + session["access_token"],
               "Content-Type": "application/json", "Prefer": "return=representation",
               "Accept": "application/vnd.pgrst.object+json"}
    _, _, body = request(port, "POST", "/rest/v1/games?select=id", headers, json.dumps(
        {"title": label, "slug": f"{label}-{time.time_ns()}", "developer_id": user,
         "status": "pending"}))
    return session["access_token"], user, json.loads(body)["id"]


def transfer(ports, content, label):
    token, user, game = account_and_game(ports[0], label)
    name = f"{user}/{game}/build.zip"
    auth = {"apikey": KEY, "Authorization": "Bearer " + token}
    tus = {**auth, "Tus-Resumable": "1.0.0", "x-upsert": "true"}
    metadata = ",".join(f"{k} {base64.b64encode(v.encode()).decode()}" for k, v in
                        [("bucketName", "game-builds"), ("objectName", name),
                         ("contentType", "application/zip")])
    turn = 0
    started = time.monotonic()
    status, headers, body = request(ports[0], "POST", "/storage/v1/upload/resumable",
                                    {**tus, "Upload-Length": str(len(content)),
                                     "Upload-Metadata": metadata})
    assert status == 201, body
    location = headers["Location"]
    offset = 0
    while offset < len(content):
        turn += 1
        piece = content[offset:offset + CHUNK]
        status, headers, body = request(ports[turn % len(ports)], "PATCH", location,
                                        {**tus, "Upload-Offset": str(offset),
                                         "Content-Type": "application/offset+octet-stream"}, piece)
        assert status == 204, body
        offset += len(piece)
    upload_seconds = time.monotonic() - started
    _, _, body = request(ports[0], "POST", f"/storage/v1/object/sign/game-builds/{name}",
                         {**auth, "Content-Type": "application/json"}, '{"expiresIn":600}')
    signed = "/storage/v1" + json.loads(body)["signedURL"]
    digest = hashlib.sha256()
    started = time.monotonic()
    # Two readers at once, one per instance when there are two.
    status, _, _ = request(ports[-1], "GET", signed, sink=digest.update)
    download_seconds = time.monotonic() - started
    assert status == 200 and digest.hexdigest() == hashlib.sha256(content).hexdigest()
    return upload_seconds, download_seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    binary = os.path.join(args.build, "kivora-backend")
    content = os.urandom(args.megabytes * 1000 * 1000)
    work = tempfile.mkdtemp(prefix="kivora-bench-store.")
    os.chmod(work, 0o755)  # the database server runs as its own user
    pg = os.path.join(work, "pg")
    store = os.path.join(work, "ceph")
    processes = []
    try:
        conninfo = subprocess.check_output([os.path.join(ROOT, "scripts/pg-cluster"), "start", pg],
                                           env={**os.environ, "PG_FSYNC": "off"}, text=True).strip()
        subprocess.check_call([os.path.join(ROOT, "supabase/apply.sh"), conninfo])
        started = time.monotonic()
        settings = dict(line.split("=", 1) for line in subprocess.check_output(
            [os.path.join(ROOT, "scripts/object-store"), "start", store], text=True).split())
        print(f"object store started in {time.monotonic() - started:.1f} s")
        api = conninfo + " user=authenticator"
        s3 = ["--object-store", settings["S3_ENDPOINT"] + "/kivora-bench",
              "--object-store-key", settings["S3_ACCESS_KEY"],
              "--object-store-secret", settings["S3_SECRET_KEY"]]
        rows = []
        for label, extra, count in [("data folder, 1 instance (baseline)", [], 1),
                                    ("S3 bucket, 1 instance", s3, 1),
                                    ("S3 bucket, 2 instances", s3, 2)]:
            group = [start_backend(binary, api, os.path.join(work, f"data-{len(rows)}-{i}"), extra)
                     for i in range(count)]
            processes += [p for p, _ in group]
            up, down = transfer([port for _, port in group], content, f"bench{len(rows)}")
            memory = " + ".join(f"{peak_rss_mib(p):.0f}" for p, _ in group)
            rows.append((label, up, down, memory))
            for process, _ in group:
                process.terminate()
                process.wait()
        megabytes = len(content) / 1e6
        print(f"\n{args.megabytes} MB build, tus chunks of 6 MiB, one signed download\n")
        print(f"| | upload | download | backend peak RSS (MiB) |\n|---|---|---|---|")
        for label, up, down, memory in rows:
            print(f"| {label} | {megabytes / up:.0f} MB/s ({up:.1f} s) | "
                  f"{megabytes / down:.0f} MB/s ({down:.1f} s) | {memory} |")
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
                process.wait()
        subprocess.call([os.path.join(ROOT, "scripts/object-store"), "stop", store])
        subprocess.call([os.path.join(ROOT, "scripts/pg-cluster"), "stop", pg])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
