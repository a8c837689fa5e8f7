#!/usr/bin/python3
"""The SharePoint double (SharePointDouble.py) behind the HTTP authentication
of an on-premises Windows server, checked by real implementations: an MIT
Kerberos realm (NORVANE.TEST) with its own KDC on 127.0.0.1, whose keytab
of HTTP/127.0.0.1 the Negotiate (SPNEGO) acceptor of GSS-API uses, and the
NTLM acceptor of gss-ntlmssp, which checks the NTLMv2 response against its
users' file (domain NORVANE). Everything lives in --folder, whose krb5.conf
the clients use; the KDC stops with the double.

Users: alice (password "alice pw") in the realm and the NTLM users' file;
carol ("carol pw") in the NTLM users' file only.

Every request without an accepted sign-in is answered 401 with the offered
schemes (POST /_test/offer?schemes=Negotiate,NTLM,Basic changes them; Basic
takes "alice"/"alice pw"). Negotiate signs in a request, NTLM a connection.
Each accepted sign-in is logged as {"auth": scheme, "user": name, "path":
path}; the sign-in test page answers 302 to anyone signed in.
"""
import argparse
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.parse

# The import leaves no compiled copy in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import SharePointDouble as spd  # noqa: E402

import gssapi  # noqa: E402

REALM = "NORVANE.TEST"
NTLM_MECH = gssapi.OID.from_int_seq("1.3.6.1.4.1.311.2.2.10")
USERS = {"alice": "alice pw", "carol": "carol pw"}
offer = {"schemes": ["Negotiate"]}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_realm(folder):
    """Creates the realm's database, principals and keytab and starts its
    KDC; answers the KDC's process."""
    for attempt in range(5):
        port = free_port()
        with open(os.path.join(folder, "krb5.conf"), "w") as conf:
            conf.write(f"""[libdefaults]
 default_realm = {REALM}
 dns_lookup_kdc = false
 dns_lookup_realm = false
 dns_canonicalize_hostname = false
 rdns = false
 udp_preference_limit = 1
 qualify_shortname = ""
[realms]
 {REALM} = {{
  kdc = 127.0.0.1:{port}
 }}
[domain_realm]
 127.0.0.1 = {REALM}
""")
        with open(os.path.join(folder, "kdc.conf"), "w") as conf:
            conf.write(f"""[kdcdefaults]
 kdc_ports = {port}
 kdc_tcp_ports = {port}
 kdc_listen = 127.0.0.1:{port}
 kdc_tcp_listen = 127.0.0.1:{port}
[realms]
 {REALM} = {{
  database_name = {folder}/principal
  key_stash_file = {folder}/stash
  acl_file = {folder}/kadm5.acl
 }}
[logging]
 kdc = FILE:{folder}/kdc.log
""")
        os.environ["KRB5_CONFIG"] = os.path.join(folder, "krb5.conf")
        os.environ["KRB5_KDC_PROFILE"] = os.path.join(folder, "kdc.conf")
        if not os.path.exists(os.path.join(folder, "principal")):
            quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
            subprocess.run(["kdb5_util", "-r", REALM, "create", "-s", "-P", "master key"], **quiet)
            for command in ["addprinc -pw \"alice pw\" alice", "addprinc -randkey HTTP/127.0.0.1",
                            f"ktadd -k {folder}/http.keytab HTTP/127.0.0.1"]:
                subprocess.run(["kadmin.local", "-r", REALM, "-q", command], **quiet)
        kdc = subprocess.Popen(["krb5kdc", "-n", "-r", REALM], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while kdc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return kdc
            except OSError:
                time.sleep(0.05)
        # The port was taken in the meantime: another one.
    raise SystemExit("the KDC does not start")


def with_version(message):
    """libcurl's NTLM messages leave out the optional version field, for which
    gss-ntlmssp's decoder wants room: the same message with an empty one, the
    AUTHENTICATE message's field offsets moved past it. The NTLMv2 response
    is checked as it came."""
    kind = message[8:9]
    if kind == b"\x01" and len(message) == 32:
        return message + bytes(8)
    if kind == b"\x03" and len(message) >= 64 and int.from_bytes(message[16:20], "little") == 64:
        head = bytearray(message[:64])
        # The six fields before the flags: LM and NT response, domain, user,
        # workstation, session key.
        for field in range(12, 60, 8):
            offset = int.from_bytes(head[field + 4:field + 8], "little")
            head[field + 4:field + 8] = (offset + 8).to_bytes(4, "little")
        return bytes(head) + bytes(8) + message[64:]
    return message


class SignInHandler(spd.Handler):
    final_token = None
    ntlm_context = None
    connection_user = None

    def end_headers(self):
        if self.final_token:
            # The acceptor's last token, for the client's check of the server.
            self.send_header("WWW-Authenticate", self.final_token)
            self.final_token = None
        super().end_headers()

    def challenge(self, token=None):
        with spd.lock:
            schemes = list(offer["schemes"])
        if token is not None:
            schemes = [token]
        self.answer(401, "", "text/html", headers=[("WWW-Authenticate", s) for s in schemes])
        return None

    def log_sign_in(self, scheme, user):
        with spd.lock, open(self.server.log, "a") as log:
            log.write(json.dumps({"auth": scheme, "user": user, "path": self.path}) + "\n")

    def signed_in_user(self):
        scheme, _, token = (self.headers.get("Authorization") or "").partition(" ")
        with spd.lock:
            schemes = list(offer["schemes"])
        if scheme.lower() == "negotiate" and "Negotiate" in schemes:
            context = gssapi.SecurityContext(usage="accept", creds=self.server.kerberos)
            try:
                reply = context.step(base64.b64decode(token))
            except (gssapi.exceptions.GSSError, ValueError):
                return self.challenge()
            if not context.complete:
                return self.challenge()
            if reply:
                self.final_token = "Negotiate " + base64.b64encode(reply).decode()
            user = str(context.initiator_name)
            self.log_sign_in("Negotiate", user)
            return user
        if scheme.upper() == "NTLM" and "NTLM" in schemes:
            if self.ntlm_context is None:
                self.ntlm_context = gssapi.SecurityContext(usage="accept", creds=self.server.ntlm)
            try:
                reply = self.ntlm_context.step(with_version(base64.b64decode(token)))
            except (gssapi.exceptions.GSSError, ValueError):
                self.ntlm_context = None
                return self.challenge()
            if not self.ntlm_context.complete:
                return self.challenge("NTLM " + base64.b64encode(reply).decode())
            # gss-ntlmssp writes the name with its terminating NUL.
            self.connection_user = str(self.ntlm_context.initiator_name).rstrip("\x00")
            self.ntlm_context = None
            self.log_sign_in("NTLM", self.connection_user)
            return self.connection_user
        if self.connection_user:
            return self.connection_user
        if scheme == "Basic" and "Basic" in schemes:
            user, _, password = base64.b64decode(token).decode("utf-8", "replace").partition(":")
            if USERS.get(user) == password:
                self.log_sign_in("Basic", user)
                return user
        return self.challenge()

    def route(self, data=b""):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/_test/offer":
            with spd.lock:
                offer["schemes"] = urllib.parse.parse_qs(url.query)["schemes"][0].split(",")
            return self.answer(204)
        if self.signed_in_user() is None:
            return None
        return super().route(data)

    def http_sign_in(self):
        return self.answer(302, "", "text/html", headers={"Location": "/"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    kdc = start_realm(folder)
    with open(os.path.join(folder, "ntlm-users"), "w") as users:
        for user, password in USERS.items():
            users.write(f"NORVANE:{user}:{password}\n")
    os.environ["KRB5_KTNAME"] = os.path.join(folder, "http.keytab")
    os.environ["NTLM_USER_FILE"] = os.path.join(folder, "ntlm-users")
    server = spd.Server(("127.0.0.1", 0), SignInHandler)
    server.log = args.log
    server.kerberos = gssapi.Credentials(usage="accept")
    server.ntlm = gssapi.Credentials(usage="accept", mechs=[NTLM_MECH])
    spd.serve(server, args, stop=kdc.kill)


if __name__ == "__main__":
    sys.exit(main())
