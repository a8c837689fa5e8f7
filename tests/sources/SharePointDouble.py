#!/usr/bin/env python3
"""A small double of a SharePoint site and its sign-in service over HTTPS on
127.0.0.1, for the tests of the SharePoint request layer and the OAuth
sign-in. It answers from the documented shapes of the REST interface
(contextinfo, folder listings as OData Atom feeds, paged list items) and of
an OAuth 2.0 service (authorize with PKCE, token, device code), throttles
on demand, and writes every request as a JSON line to its log.

It also answers the site search of a host (150 site collections in pages
that overlap, as the server's search does) and the Microsoft Graph search
(/v1.0/search/query), filtered by the query's "filename:" term or bare
phrase, paged by "from" and "size", with the region error for queries that
ask for it, over the libraries named by the query's site restriction:
/sites/team/Docs (five entries, which the file operations below change),
/sites/big/Docs (1200 files, three pages), /sites/flaky/Docs (the same, but
the page from hit 1000 on fails), and /sites/broken, whose every search fails.

The files of /sites/team/Docs answer the REST file operations the client
uses: the existence query, the list item's type (category), its MERGE (a
rename; refused with 403 for "alpha notes.md", whose rename must fall back
to MoveTo), MoveTo, recycle() and $value. GET /_test/library lists them as
JSON.

For cloud tenant sign-in it answers the cloud's token service
(POST /extSTS.srf: a token for the password "good" or "p]]><x/>", for the
assertion of its federation server, else a SOAP 1.2 fault with the code
wst:FailedAuthentication), the realm discovery (/GetUserRealm.srf: users
of "fed.example" are federated with the federation server of this double,
users of "plainfed.example" with one named by an http:// address), the
federation server (/adfs/services/trust/2005/usernamemixed: an assertion
for the password "good"), and the site's sign-in form
(/_forms/default.aspx?wa=wsignin1.0: a redirect setting "rtFa" and
"FedAuth" for a token it issued). Every request's Cookie field is logged.
For the HTTP authentication of on-premises hosts it answers the sign-in
test page (POST /_layouts/15/Authenticate.aspx) by the user name of the
request's Basic credentials (see http_sign_in).

It does not cover: real list views and their thresholds, versions, users,
KQL beyond one "filename:" term or phrase, the upload endpoints (the upload is tested
in-process), and any sign-in protocol other than OAuth 2.0 with PKCE and the
device code.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import signal
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ATOM = "http://www.w3.org/2005/Atom"
D = "http://schemas.microsoft.com/ado/2007/08/dataservices"
M = "http://schemas.microsoft.com/ado/2007/08/dataservices/metadata"

state = {
    "throttle": {},     # path prefix -> remaining throttled answers
    "codes": {},        # code -> (challenge, redirect)
    "refresh": {"rt1": ("at2", "rt2"), "rt2": ("at3", "")},
    "device_polls": 0,
    "throttle_answer": {},  # path prefix -> (status, Retry-After)
}
lock = threading.Lock()


SITES = 150
TEAM = "/sites/team/Docs"
# The library the file operations change: name -> (folder?, content,
# modified in UTC). Guarded by lock.
LIBRARY = {}
for _name, _folder, _size in [("alpha.txt", False, 10), ("beta.docx", False, 20), ("alpha notes.md", False, 30),
                              ("Sub", True, 0), ("gamma.txt", False, 40)]:
    LIBRARY[_name] = (_folder, b"" if _folder else (_name.encode() * 10)[:_size], "2024-03-31T01:30:00Z")
# A list item that refuses the MERGE of its name.
NO_MERGE = {"alpha notes.md"}
# The generated libraries: 1200 files, three pages of 500.
GENERATED = {"/sites/big/Docs": 1200, "/sites/flaky/Docs": 1200}
FLAKY_FROM = 1000
REGION_ERROR = "Requested region  not found. Only valid regions are NAM, EUR."


def feed(entries, next_link):
    body = f'<?xml version="1.0" encoding="utf-8"?><feed xmlns="{ATOM}" xmlns:d="{D}" xmlns:m="{M}">'
    for name in entries:
        body += (f"<entry><content type=\"application/xml\"><m:properties><d:Name>{name}</d:Name>"
                 f"<d:Title>{name}</d:Title></m:properties></content></entry>")
    if next_link:
        body += f'<link rel="next" href="{next_link}"/>'
    return body + "</feed>"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        line = {
            "method": self.command,
            "path": self.path,
            "authorization": bool(self.headers.get("Authorization")),
            "bearer": (self.headers.get("Authorization") or "")[len("Bearer "):],
            "digest": self.headers.get("X-RequestDigest") or "",
            "override": self.headers.get("X-HTTP-Method") or "",
            "body": body.decode("utf-8", "replace"),
            "cookie": self.headers.get("Cookie") or "",
        }
        with lock, open(self.server.log, "a") as log:
            log.write(json.dumps(line) + "\n")

    def answer(self, status, body="", content_type="application/atom+xml", headers=None):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in (headers.items() if isinstance(headers, dict) else headers or []):
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        self.record(b"")
        self.route()

    def do_POST(self):
        data = self.body()
        self.record(data)
        self.route(data)

    def route(self, data=b""):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = urllib.parse.parse_qs(url.query)
        origin = f"https://127.0.0.1:{self.server.server_address[1]}"
        with lock:
            for prefix, left in list(state["throttle"].items()):
                if path.startswith(prefix) and left > 0:
                    state["throttle"][prefix] = left - 1
                    status, retry = state["throttle_answer"].get(prefix, (429, "3"))
                    return self.answer(status, "", headers={"Retry-After": retry})
        if path == "/_test/throttle":
            with lock:
                state["throttle"][query["path"][0]] = int(query["count"][0])
                state["throttle_answer"][query["path"][0]] = (int(query.get("status", ["429"])[0]),
                                                              query.get("retry", ["3"])[0])
            return self.answer(204)
        if path == "/extSTS.srf" and self.command == "POST":
            return self.token_service(data, False)
        if path == "/adfs/services/trust/2005/usernamemixed" and self.command == "POST":
            return self.token_service(data, True)
        if path == "/GetUserRealm.srf":
            login = query.get("login", [""])[0]
            domain = login.rpartition("@")[2]
            if domain == "fed.example":
                sts = origin + "/adfs/services/trust/2005/usernamemixed"
            elif domain == "plainfed.example":
                sts = f"http://127.0.0.1:{self.server.server_address[1]}/adfs/services/trust/2005/usernamemixed"
            else:
                return self.answer(200, "<RealmInfo Success=\"true\"><NameSpaceType>Managed</NameSpaceType>"
                                        "</RealmInfo>", "text/xml")
            return self.answer(200, "<RealmInfo Success=\"true\"><NameSpaceType>Federated</NameSpaceType>"
                                    f"<STSAuthURL>{sts}</STSAuthURL></RealmInfo>", "text/xml")
        if path == "/_forms/default.aspx" and self.command == "POST":
            if data.startswith(b"t=tok-"):
                return self.answer(302, "", "text/html", headers=[
                    ("Location", "/_layouts/15/landing.aspx"),
                    ("Set-Cookie", "rtFa=rt-" + data[6:].decode() + "; path=/; secure; HttpOnly"),
                    ("Set-Cookie", "FedAuth=fa-" + data[6:].decode() + "; path=/; secure; HttpOnly")])
            return self.answer(200, "<html>sign-in failed</html>", "text/html")
        if path == "/_layouts/15/Authenticate.aspx" and self.command == "POST":
            return self.http_sign_in()
        if path == "/_test/library":
            with lock:
                listing = {name: {"folder": entry[0], "content": entry[1].decode("latin-1")}
                           for name, entry in LIBRARY.items()}
            return self.answer(200, json.dumps(listing), "application/json")
        if path.endswith("/_api/contextinfo") and self.command == "POST":
            web = path[: -len("/_api/contextinfo")]
            # The web of every folder below /sites/team is /sites/team.
            if web.startswith("/sites/team"):
                web = "/sites/team"
            return self.answer(200, f'<?xml version="1.0"?><d:GetContextWebInformation xmlns:d="{D}" '
                                    f'xmlns:m="{M}"><d:FormDigestValue>0xD1,{web}</d:FormDigestValue>'
                                    f"<d:WebFullUrl>{origin}{web}</d:WebFullUrl></d:GetContextWebInformation>")
        if path.endswith("/_api/Web/"):
            return self.answer(200, f'<entry xmlns="{ATOM}" xmlns:d="{D}" xmlns:m="{M}"><content><m:properties>'
                                    f"<d:Title>Team</d:Title></m:properties></content></entry>")
        if path == "/_api/search/query":
            start = int(query.get("StartRow", ["0"])[0])
            first = max(0, start - 10)
            rows = "".join(
                f"<d:element><d:Cells><d:element><d:Key>Path</d:Key><d:Value>{origin}/sites/s{i}</d:Value>"
                f"</d:element></d:Cells></d:element>" for i in range(first, min(start + 100, SITES)))
            return self.answer(200, f'<d:query xmlns:d="{D}"><d:PrimaryQueryResult><d:RelevantResults><d:Table>'
                                    f"<d:Rows>{rows}</d:Rows></d:Table></d:RelevantResults></d:PrimaryQueryResult>"
                                    f"</d:query>")
        if path == "/v1.0/search/query" and self.command == "POST":
            return self.graph_search(json.loads(data.decode() or "{}"), origin)
        if path == "/sites/team/_api/Web/page1":
            return self.answer(200, feed(["a", "b"], origin + "/sites/team/_api/Web/page2"))
        if path == "/sites/team/_api/Web/page2":
            return self.answer(200, feed(["c"], ""))
        if path == "/sites/team/_api/Web/loop":
            return self.answer(200, feed(["x"], origin + "/sites/team/_api/Web/loop"))
        if path == "/sites/team/_api/Web/away":
            return self.answer(200, feed(["x"], query["to"][0]))
        if path == "/sites/team/_api/Web/redirect":
            return self.answer(302, "", headers={"Location": query["to"][0]})
        if "GetFolderByServerRelativeUrl(@v)/Files" in path:
            folder = query.get("@v", [""])[0]
            if folder != "'/sites/team/Lib ''quoted'''":
                return self.answer(404, f'<m:error xmlns:m="{M}"><m:code>-2147024894, '
                                        f'System.IO.FileNotFoundException</m:code><m:message>File Not Found.'
                                        f"</m:message></m:error>")
            return self.answer(200, feed(["f1.txt", "f2.txt"], ""))
        if path.startswith("/sites/team/_api/Web/GetF"):
            return self.file_operation(path, query, data)
        if path == "/oauth/authorize":
            # The user's browser: consents at once (or refuses when the scope
            # asks for it) and is sent back to the redirect address.
            redirect = query["redirect_uri"][0]
            st = query["state"][0]
            if "deny" in query.get("scope", [""])[0]:
                target = redirect + "?" + urllib.parse.urlencode({"error": "access_denied", "state": st})
            else:
                code = "code-" + os.urandom(6).hex()
                with lock:
                    state["codes"][code] = (query["code_challenge"][0], redirect,
                                            query.get("code_challenge_method", [""])[0])
                target = redirect + "?" + urllib.parse.urlencode({"code": code, "state": st})
            return self.answer(302, "", headers={"Location": target})
        if path == "/oauth/devicecode":
            return self.answer(200, json.dumps({"device_code": "dc1", "user_code": "ABCD-1234",
                                                "verification_uri": origin + "/device", "interval": 1,
                                                "expires_in": 600}), "application/json")
        if path == "/oauth/token":
            return self.token(urllib.parse.parse_qs(data.decode()))
        return self.answer(404, "")

    def http_sign_in(self):
        """The host's sign-in test page under HTTP authentication; the user
        name picks the answer: "rps" and "rpslower" a 200 with the cloud's
        sign-in cookie (in either case), "plain" a 200, "moved" a 301,
        "refused" a 401, anyone else a 302."""
        user = ""
        given = self.headers.get("Authorization") or ""
        if given.startswith("Basic "):
            user = base64.b64decode(given[6:]).decode("utf-8", "replace").partition(":")[0]
        if user == "refused" or not user:
            return self.answer(401, "", "text/html", headers={"WWW-Authenticate": 'Basic realm="double"'})
        if user in ("rps", "rpslower"):
            name = "RpsContextCookie" if user == "rps" else "rpscontextcookie"
            return self.answer(200, "<html/>", "text/html", headers=[("Set-Cookie", name + "=1; path=/")])
        if user == "plain":
            return self.answer(200, "<html/>", "text/html")
        if user == "moved":
            return self.answer(301, "", "text/html", headers={"Location": "/elsewhere"})
        return self.answer(302, "", "text/html", headers={"Location": "/"})

    def graph_search(self, body, origin):
        request = body["requests"][0]
        text = request["query"]["querystring"]
        # The library: the site restriction the client puts last.
        site = text.rsplit('((path:"', 1)[-1].split('"', 1)[0]
        site = urllib.parse.urlsplit(site).path if "://" in site else ""
        # A library whose search fails: /sites/broken.
        if site.startswith("/sites/broken"):
            return self.answer(500, json.dumps({"error": {"code": "generalException",
                                                          "message": "The search failed (double)."}}),
                               "application/json")
        if "needregion" in text and request.get("region") != "NAM":
            return self.answer(400, json.dumps({"error": {"code": "BadRequest", "message": REGION_ERROR}}),
                               "application/json")
        start, size = request.get("from", 0), request.get("size", 500)
        if site == "/sites/flaky/Docs" and start >= FLAKY_FROM:
            return self.answer(500, json.dumps({"error": {"code": "serviceNotAvailable",
                                                          "message": "The search index is being rebuilt "
                                                                     "(double)."}}),
                               "application/json")
        # The query before the site restriction: one "filename:" term or one
        # bare phrase (the window's name query, "alpha") names the files.
        query = text.rsplit("((path:", 1)[0]
        term = ""
        for word in query.split():
            word = word.strip("()")
            if word.startswith("filename:"):
                word = word[len("filename:"):]
            elif not word.startswith('"'):
                continue
            term = word.strip('"*').lower()
        if site in GENERATED:
            entries = [(f"item{i:04}.txt", False, 100 + i, "2024-01-15T12:00:00Z") for i in range(GENERATED[site])]
            library = origin + site
        else:
            with lock:
                entries = [(name, folder, len(content), modified)
                           for name, (folder, content, modified) in LIBRARY.items()]
            library = origin + TEAM
        hits = [{"hitId": f"h{i}", "summary": name,
                 "resource": {"fields": {"filename": name, "path": f"{library}/{name}", "isContainer": folder,
                                         "size": length, "lastModifiedTime": modified,
                                         "parentlink": library + "/Forms/AllItems.aspx", "driveId": "b!d"}}}
                for i, (name, folder, length, modified) in enumerate(entries) if term in name.lower()]
        # A hit of another site, which the client must drop.
        hits.append({"hitId": "x", "resource": {"fields": {"filename": "elsewhere.txt",
                                                           "path": origin + "/sites/other/elsewhere.txt"}}})
        page = hits[start:start + size]
        return self.answer(200, json.dumps({"value": [{"hitsContainers": [
            {"total": len(hits), "moreResultsAvailable": start + size < len(hits), "hits": page}]}]}),
            "application/json")

    def file_operation(self, path, query, data):
        """GetFileByServerRelativeUrl(@v) or ...Path(decodedurl=...) of the
        team library, and what follows it."""
        selector = re.match(r"/sites/team/_api/Web/GetF(?:ile|older)ByServerRelative"
                            r"(?:Url\((@v|'(?:[^']|'')*')\)|Path\(decodedurl='((?:[^']|'')*)'\))(.*)$", path)
        if not selector:
            return self.answer(400, "")
        quoted = selector.group(1)
        if quoted == "@v":
            quoted = query.get("@v", [""])[0]
        value = selector.group(2) if selector.group(2) is not None else quoted[1:-1]
        target = urllib.parse.unquote(value.replace("''", "'"))
        rest = urllib.parse.unquote(selector.group(3))
        name = target[len(TEAM) + 1:] if target.startswith(TEAM + "/") else None
        with lock:
            entry = LIBRARY.get(name) if name else None
            if entry is None:
                return self.answer(404, f'<m:error xmlns:m="{M}"><m:code>-2147024894, System.IO.FileNotFoundException'
                                        f'</m:code><m:message>File Not Found.</m:message></m:error>')
            override = self.headers.get("X-HTTP-Method") or ""
            if rest == "" and self.command == "GET":
                return self.answer(200, f'<entry xmlns="{ATOM}" xmlns:d="{D}" xmlns:m="{M}"><content><m:properties>'
                                        f'<d:Exists m:type="Edm.Boolean">true</d:Exists><d:Name>{name}</d:Name>'
                                        f"</m:properties></content></entry>")
            if rest == "/ListItemAllFields" and self.command == "GET":
                return self.answer(200, f'<entry xmlns="{ATOM}"><category term="SP.Data.DocsItem"/></entry>')
            if rest == "/ListItemAllFields" and override == "MERGE":
                if name in NO_MERGE:
                    return self.answer(403, f'<m:error xmlns:m="{M}"><m:code>-2130575251, '
                                            f"Microsoft.SharePoint.SPException</m:code><m:message>The list item "
                                            f"cannot be changed.</m:message></m:error>")
                new = json.loads(data.decode() or "{}").get("FileLeafRef", "")
                return self.rename(name, new)
            move = re.match(r"/MoveTo\(newurl='((?:[^']|'')*)'\)$", rest)
            if move and self.command == "POST":
                destination = move.group(1).replace("''", "'")
                if not destination.startswith(TEAM + "/"):
                    return self.answer(400, "")
                return self.rename(name, destination[len(TEAM) + 1:])
            if rest == "/recycle()" and self.command == "POST":
                del LIBRARY[name]
                return self.answer(200, "{}", "application/json")
            if rest == "/$value" and self.command == "GET":
                return self.answer(200, entry[1], "application/octet-stream")
        return self.answer(400, "")

    def rename(self, name, new):
        # Called with lock held.
        if new in LIBRARY:
            # The server's answer for a taken name.
            return self.answer(400, f'<m:error xmlns:m="{M}"><m:code>-2130575257, Microsoft.SharePoint.SPException'
                                    f"</m:code><m:message>A file or folder with the name {TEAM}/{new} already "
                                    f"exists.</m:message></m:error>")
        if not new or "/" in new:
            return self.answer(400, f'<m:error xmlns:m="{M}"><m:code>-2130575245, Microsoft.SharePoint.SPException'
                                    f"</m:code><m:message>The name cannot be used.</m:message></m:error>")
        LIBRARY[new] = LIBRARY.pop(name)
        return self.answer(204, "")

    def token_service(self, data, federation):
        import xml.etree.ElementTree as ET
        S = "http://www.w3.org/2003/05/soap-envelope"
        O = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
        SAML = "urn:oasis:names:tc:SAML:1.0:assertion"
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            return self.fault("S:Sender", "a:InvalidRequest")
        user = root.findtext(f".//{{{O}}}Username")
        password = root.findtext(f".//{{{O}}}Password")
        assertion = root.find(f".//{{{O}}}Security/{{{SAML}}}Assertion")
        if federation:
            if password != "good":
                return self.fault("S:Sender", "wst:FailedAuthentication")
            # The assertion's prefix is declared on the envelope, not on it.
            return self.answer(200, f'<s:Envelope xmlns:s="{S}" xmlns:saml="{SAML}"><s:Body>'
                                    '<trust:RequestSecurityTokenResponse xmlns:trust="http://schemas.xmlsoap.org/ws/2005/02/trust">'
                                    '<trust:RequestedSecurityToken><saml:Assertion AssertionID="fed-1" Issuer="adfs">'
                                    f'<saml:Subject>{user}</saml:Subject></saml:Assertion></trust:RequestedSecurityToken>'
                                    '</trust:RequestSecurityTokenResponse></s:Body></s:Envelope>',
                               "application/soap+xml")
        if assertion is not None and assertion.get("AssertionID") == "fed-1":
            issued = "fed"
        elif user is not None and not user.endswith("@fed.example") and password in ("good", "p]]><x/>"):
            issued = "plain"
        else:
            return self.fault("S:Sender", "wst:FailedAuthentication")
        return self.answer(200, f'<S:Envelope xmlns:S="{S}"><S:Body>'
                                '<wst:RequestSecurityTokenResponse xmlns:wst="http://schemas.xmlsoap.org/ws/2005/02/trust">'
                                '<wst:RequestedSecurityToken><wsse:BinarySecurityToken Id="Compact0" '
                                f'xmlns:wsse="{O}">t=tok-{issued}</wsse:BinarySecurityToken>'
                                '</wst:RequestedSecurityToken></wst:RequestSecurityTokenResponse></S:Body></S:Envelope>',
                           "application/soap+xml")

    def fault(self, code, subcode):
        S = "http://www.w3.org/2003/05/soap-envelope"
        return self.answer(500, f'<S:Envelope xmlns:S="{S}" xmlns:wst="http://schemas.xmlsoap.org/ws/2005/02/trust">'
                                f'<S:Body><S:Fault><S:Code><S:Value>{code}</S:Value><S:Subcode><S:Value>{subcode}'
                                '</S:Value></S:Subcode></S:Code><S:Reason><S:Text xml:lang="en-US">Authentication '
                                'Failure</S:Text></S:Reason></S:Fault></S:Body></S:Envelope>', "application/soap+xml")

    def token(self, form):
        def grant(access, refresh, lifetime=3600):
            body = {"access_token": access, "token_type": "Bearer", "expires_in": lifetime}
            if refresh:
                body["refresh_token"] = refresh
            return self.answer(200, json.dumps(body), "application/json")

        def refuse(error, status=400):
            return self.answer(status, json.dumps({"error": error, "error_description": error + " (double)"}),
                               "application/json")

        kind = form.get("grant_type", [""])[0]
        if kind == "authorization_code":
            with lock:
                entry = state["codes"].pop(form.get("code", [""])[0], None)
            if entry is None:
                return refuse("invalid_grant")
            challenge, redirect, method = entry
            verifier = form.get("code_verifier", [""])[0].encode()
            computed = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
            if method != "S256" or computed != challenge or form.get("redirect_uri", [""])[0] != redirect:
                return refuse("invalid_grant")
            return grant("at1", "rt1")
        if kind == "refresh_token":
            with lock:
                pair = state["refresh"].get(form.get("refresh_token", [""])[0])
            if pair is None:
                return refuse("invalid_grant")
            return grant(pair[0], pair[1])
        if kind == "urn:ietf:params:oauth:grant-type:device_code":
            with lock:
                state["device_polls"] += 1
                polls = state["device_polls"]
            if polls == 1:
                return refuse("authorization_pending")
            if polls == 2:
                return refuse("slow_down")
            return grant("at-device", "rt1")
        return refuse("unsupported_grant_type")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(server, args, stop=None):
    """Serves over HTTPS with the test certificate until the test ends (by
    SIGTERM or with the test program); its port goes to --port-file once it
    listens. stop ends what the double started."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    open(args.log, "w").close()
    parent = os.getppid()

    def end(*_):
        if stop:
            stop()
        os._exit(0)

    def watch_parent():
        # A test that crashed leaves no double behind, nor what it started.
        while os.getppid() == parent:
            time.sleep(0.5)
        end()

    signal.signal(signal.SIGTERM, end)
    threading.Thread(target=watch_parent, daemon=True).start()
    with open(args.port_file + ".tmp", "w") as port:
        port.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.log = args.log
    serve(server, args)


if __name__ == "__main__":
    sys.exit(main())
