"""scripts/sign-executable against a throwaway certificate authority: what it signs verifies against
that authority with SHA-256, loses its signature to any changed byte, and is the unsigned image plus a
signature; bad material gets one line and no output; the password stays off every command line.

    TESSALUNE_TEST_SAMPLE=<a small PE image> python3 -m unittest signing_test
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from project_files import ROOT, read  # noqa: E402
from throwaway_pki import PASSWORD, ThrowawayPki, TimestampAuthority  # noqa: E402

SIGN = os.path.join(ROOT, "scripts", "sign-executable")
SAMPLE = os.environ.get("TESSALUNE_TEST_SAMPLE", "")


def verify(path, pki, *extra):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", pki.ca, *extra, "-in", path],
                          capture_output=True, text=True)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(SAMPLE):
            raise unittest.SkipTest(f"no sample image to sign: TESSALUNE_TEST_SAMPLE={SAMPLE!r}")
        cls.pki = ThrowawayPki()

    @classmethod
    def tearDownClass(cls):
        cls.pki.close()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tessalune-signing-")
        self.addCleanup(shutil.rmtree, self.work)
        self.input = os.path.join(self.work, "sample.exe")
        shutil.copyfile(SAMPLE, self.input)
        self.output = os.path.join(self.work, "signed", "sample.exe")
        os.mkdir(os.path.dirname(self.output))
        # The script's private folders go here, to see that none is left behind.
        self.temporary = os.path.join(self.work, "tmp")
        os.mkdir(self.temporary)

    def sign(self, *arguments, password=None, path=None):
        environment = {key: value for key, value in os.environ.items() if key != "TESSALUNE_SIGN_PASSWORD"}
        environment["TMPDIR"] = self.temporary
        if password is not None:
            environment["TESSALUNE_SIGN_PASSWORD"] = password
        if path is not None:
            environment["PATH"] = path + os.pathsep + environment["PATH"]
        return subprocess.run([SIGN, *arguments], capture_output=True, text=True, env=environment, timeout=120)

    def assertSigned(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(self.temporary), [], "a private folder was left behind")
        # Not the signing step's private mode: the signed file is shipped.
        self.assertEqual(stat.S_IMODE(os.stat(self.output).st_mode), stat.S_IMODE(os.stat(self.input).st_mode))
        verified = verify(self.output, self.pki)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Message digest algorithm  : SHA256", verified.stdout)
        self.assertIn("Subject: /CN=Tessalune Test signer", verified.stdout)
        return verified

    def test_each_kind_of_key_material_signs_what_verifies_against_the_authority(self):
        p12 = self.pki.path("signer.p12")
        password_file = self.pki.path("password")
        cases = [
            ("PKCS#12, password from the environment", ["--pkcs12", p12], PASSWORD),
            ("PKCS#12, password from a file", ["--pkcs12", p12, "--password-file", password_file], None),
            ("PEM pair, encrypted key", ["--certificate", self.pki.path("signer.pem"), "--key",
                                         self.pki.path("signer-encrypted.key"), "--password-file", password_file], None),
            ("PEM pair, plain key", ["--certificate", self.pki.path("signer.pem"), "--key",
                                     self.pki.path("signer.key")], None),
        ]
        for name, arguments, password in cases:
            with self.subTest(name):
                if os.path.exists(self.output):
                    os.remove(self.output)
                self.assertSigned(self.sign(*arguments, self.input, self.output, password=password))

    def test_a_changed_byte_anywhere_fails_verification(self):
        self.assertSigned(self.sign("--pkcs12", self.pki.path("signer.p12"), self.input, self.output,
                                    password=PASSWORD))
        signed = read(self.output)
        pe = int.from_bytes(signed[0x3C:0x40], "little")
        places = {"the DOS stub": 0x50, "the first section's bytes": 0x400 + 16, "the middle of the image": len(signed) // 2,
                  "the PE header's machine field": pe + 4, "the signature itself": len(signed) - 40}
        for name, offset in places.items():
            with self.subTest(name):
                tampered = bytearray(signed)
                tampered[offset] ^= 0x01
                path = os.path.join(self.work, "tampered.exe")
                with open(path, "wb") as file:
                    file.write(tampered)
                result = verify(path, self.pki)
                self.assertNotEqual(result.returncode, 0, f"{name} at 0x{offset:x} changed, and it still verifies")

    def test_removing_the_signature_gives_back_the_unsigned_image_and_the_input_is_untouched(self):
        before = read(self.input)
        self.assertSigned(self.sign("--pkcs12", self.pki.path("signer.p12"), self.input, self.output,
                                    password=PASSWORD))
        self.assertEqual(read(self.input), before)
        removed = os.path.join(self.work, "removed.exe")
        subprocess.run(["osslsigncode", "remove-signature", "-in", self.output, "-out", removed],
                       check=True, capture_output=True)
        self.assertEqual(read(removed), before)

    def test_a_timestamp_service_countersigns_and_its_timestamp_verifies(self):
        authority = TimestampAuthority(self.pki)
        self.addCleanup(authority.close)
        self.assertSigned(self.sign("--pkcs12", self.pki.path("signer.p12"), "--timestamp-url", authority.url,
                                    self.input, self.output, password=PASSWORD))
        self.assertEqual(authority.requests, 1)
        verified = verify(self.output, self.pki, "-TSA-CAfile", self.pki.ca)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", verified.stdout)

    def test_the_password_reaches_the_tools_through_a_private_file_only(self):
        # Stand-ins for openssl and osslsigncode that write down their arguments, and the mode of the
        # password file they are given, before handing over to the real tools.
        shims = os.path.join(self.work, "shims")
        os.mkdir(shims)
        log = os.path.join(self.work, "calls.log")
        for tool in ("openssl", "osslsigncode"):
            real = shutil.which(tool)
            with open(os.path.join(shims, tool), "w", encoding="utf-8") as file:
                file.write(textwrap.dedent(f"""\
                    #!/usr/bin/env bash
                    echo "{tool} $*" >>{log}
                    previous=""
                    for argument in "$@"; do
                      case $previous:$argument in
                        -readpass:*) stat -c 'password file %a' "$argument" >>{log} ;;
                        -passin:file:*) stat -c 'password file %a' "${{argument#file:}}" >>{log} ;;
                      esac
                      previous=$argument
                    done
                    exec {real} "$@"
                    """))
            os.chmod(os.path.join(shims, tool), stat.S_IRWXU)
        result = self.sign("--pkcs12", self.pki.path("signer.p12"), self.input, self.output, password=PASSWORD,
                           path=shims)
        self.assertSigned(result)
        calls = read(log).decode()
        self.assertIn("osslsigncode sign", calls)
        self.assertIn("password file 600", calls)
        self.assertNotIn("password file 6", calls.replace("password file 600", ""), calls)
        for text, where in ((calls, "a command line"), (result.stdout + result.stderr, "the output")):
            self.assertNotIn(PASSWORD, text, f"the password appeared in {where}")
            self.assertNotIn("pass:" + PASSWORD[:4], text)

    def test_bad_material_gets_one_line_and_no_output(self):
        p12 = self.pki.path("signer.p12")
        not_p12 = os.path.join(ROOT, "README.md")
        unreachable = "http://127.0.0.1:9/"
        cases = [
            ("a missing PKCS#12 file", ["--pkcs12", self.pki.path("missing.p12")], PASSWORD,
             "the PKCS#12 file .*missing.p12 does not exist"),
            ("a file that is not PKCS#12", ["--pkcs12", not_p12], PASSWORD, "README.md is not a PKCS#12 file"),
            ("a wrong password", ["--pkcs12", p12], "wrong", "wrong password for the PKCS#12 file"),
            ("no password", ["--pkcs12", p12], None, "wrong password for the PKCS#12 file"),
            ("a server certificate", ["--pkcs12", self.pki.path("server.p12")], PASSWORD,
             r"certificate in .*server.p12 \(CN = Tessalune Test server\) is not for code signing "
             r"\(extended key usage: TLS Web Server Authentication\)"),
            ("a certificate authority's own certificate", ["--certificate", self.pki.ca, "--key",
                                                           self.pki.path("ca.key")], None,
             r"is not for code signing \(extended key usage: none\)"),
            ("a key of another certificate", ["--certificate", self.pki.path("signer.pem"), "--key",
                                              self.pki.path("server.key")], None,
             "the key does not belong to the certificate .*signer.pem"),
            ("a wrong password for an encrypted key", ["--certificate", self.pki.path("signer.pem"), "--key",
                                                       self.pki.path("signer-encrypted.key")], "wrong",
             "wrong password for the key"),
            ("a certificate without its key", ["--certificate", self.pki.path("signer.pem")], None,
             "--certificate and --key go together"),
            ("a timestamp service that is not there", ["--pkcs12", p12, "--timestamp-url", unreachable], PASSWORD,
             f"the timestamp service {unreachable} gave no timestamp: (Connection refused|Couldn.t connect to server)"),
            ("a timestamp service that is no web address", ["--pkcs12", p12, "--timestamp-url", "ftp://x"], PASSWORD,
             "must be an http:// or https:// address"),
        ]
        before = read(self.input)
        for name, arguments, password, message in cases:
            with self.subTest(name):
                result = self.sign(*arguments, self.input, self.output, password=password)
                self.assertNotEqual(result.returncode, 0)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertRegex(lines[0], "^sign-executable: .*" + message)
                self.assertEqual(os.listdir(os.path.dirname(self.output)), [], "something was left beside the output")
                self.assertEqual(os.listdir(self.temporary), [], "a private folder was left behind")
                self.assertEqual(read(self.input), before)


if __name__ == "__main__":
    unittest.main()
