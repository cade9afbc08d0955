"""A certificate authority made with openssl at test time, and what the tests sign with: a code-signing
certificate (as a PKCS#12 file and as a PEM pair with an encrypted key), a server certificate that
must not sign code, and a timestamp authority served over loopback (RFC 3161, answered by openssl ts).
"""
import http.server
import os
import subprocess
import tempfile
import threading

from project_files import read

PASSWORD = "correct horse battery staple"


def openssl(*arguments, cwd):
    subprocess.run(("openssl",) + arguments, cwd=cwd, check=True, capture_output=True)


class ThrowawayPki:
    def __init__(self):
        self._folder = tempfile.TemporaryDirectory(prefix="tessalune-pki-")
        self.folder = self._folder.name
        self._write("password", PASSWORD)
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tessalune Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                cwd=self.folder)
        self.ca = self.path("ca.pem")
        self._issue("signer", "extendedKeyUsage=codeSigning")
        self._issue("server", "extendedKeyUsage=serverAuth")
        self._issue("tsa", "extendedKeyUsage=critical,timeStamping")
        openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
                "-out", "signer.p12", "-passout", "file:password", cwd=self.folder)
        openssl("pkcs12", "-export", "-inkey", "server.key", "-in", "server.pem", "-out", "server.p12",
                "-passout", "file:password", cwd=self.folder)
        openssl("pkcs8", "-topk8", "-in", "signer.key", "-out", "signer-encrypted.key", "-passout", "file:password",
                cwd=self.folder)

    def _issue(self, name, usage):
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", "-subj", f"/CN=Tessalune Test {name}", cwd=self.folder)
        self._write(f"{name}.ext", f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n{usage}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", f"{name}.pem", "-days", "1", "-extfile", f"{name}.ext", cwd=self.folder)

    def _write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as file:
            file.write(text)

    def path(self, name):
        return os.path.join(self.folder, name)

    def close(self):
        self._folder.cleanup()


class TimestampAuthority:
    """An RFC 3161 service on 127.0.0.1, signing with the throwaway authority's timestamping certificate."""

    def __init__(self, pki):
        folder = pki.folder
        with open(pki.path("tsa.cnf"), "w", encoding="utf-8") as file:
            file.write(f"""[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {folder}/tsa.serial
crypto_device = builtin
signer_cert = {folder}/tsa.pem
certs = {folder}/ca.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")
        with open(pki.path("tsa.serial"), "w", encoding="utf-8") as file:
            file.write("01\n")
        lock = threading.Lock()
        self.requests = 0
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with lock:
                    authority.requests += 1
                    with open(pki.path("query.tsq"), "wb") as file:
                        file.write(query)
                    answer = subprocess.run(
                        ["openssl", "ts", "-reply", "-config", pki.path("tsa.cnf"), "-queryfile",
                         pki.path("query.tsq"), "-out", pki.path("reply.tsr")], capture_output=True)
                    if answer.returncode != 0:
                        self.send_error(500)
                        return
                    reply = read(pki.path("reply.tsr"))
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *arguments):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)
