"""A stand-in RFC 3161 timestamp server on 127.0.0.1 for the signing tests: each query is answered
by `openssl ts -reply` with the throwaway timestamping certificate. It can be told to fail every
query after the first `answers` (with 500), as a server that goes away during a build."""

import http.server
import subprocess
import tempfile
import threading

CONFIG = """[ tsa ]
default_tsa = stand_in
[ stand_in ]
serial = {folder}/timestamp-serial
signer_cert = {certificate}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
ess_cert_id_alg = sha256
"""


class StandInTimestampServer:
    def __init__(self, certificates, answers=None):
        self.answers = answers
        self.answered = 0
        self.refused = 0
        self._folder = tempfile.TemporaryDirectory(prefix="timestamps-")
        self._config = f"{self._folder.name}/openssl.cnf"
        with open(self._config, "w") as config:
            config.write(CONFIG.format(folder=self._folder.name,
                                       certificate=certificates.timestamp_certificate,
                                       key=certificates.timestamp_key))
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                reply = server._reply(query)
                if reply is None:
                    self.send_error(500)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self._http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._http.server_port}/"
        self._thread = threading.Thread(target=self._http.serve_forever, daemon=True)

    def _reply(self, query):
        with self._lock:
            if self.answers is not None and self.answered >= self.answers:
                self.refused += 1
                return None
            with tempfile.TemporaryDirectory(dir=self._folder.name) as work:
                with open(f"{work}/query", "wb") as file:
                    file.write(query)
                done = subprocess.run(["openssl", "ts", "-reply", "-config", self._config,
                                       "-queryfile", f"{work}/query", "-out", f"{work}/reply"],
                                      capture_output=True)
                if done.returncode != 0:
                    return None
                self.answered += 1
                with open(f"{work}/reply", "rb") as file:
                    return file.read()

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._http.shutdown()
        self._http.server_close()
        self._folder.cleanup()
