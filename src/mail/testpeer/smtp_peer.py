#!/usr/bin/env python3
"""An SMTP server for the tests on 127.0.0.1: plain, STARTTLS or implicit TLS, with an optional
login (PLAIN and LOGIN checked against one user). Every accepted message is written to the
output folder as msg-N.json (sender, recipients, mail options, login used, content in Base64).
Prints the listening port on its first line and serves until it is ended."""
import argparse
import warnings
import asyncio
import base64
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mail_options": envelope.mail_options,
            "login": session.auth_data if isinstance(session.auth_data, list) else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "content": base64.b64encode(envelope.original_content).decode(),
        }
        path = os.path.join(self.out, "msg-%d.json" % self.count)
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        return "250 OK"


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "tls"], required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--out", required=True)
    p.add_argument("--login-unencrypted", action="store_true")
    p.add_argument("--only-login", action="store_true")
    p.add_argument("--tls-1-1-only", action="store_true")
    a = p.parse_args()

    ctx = None
    if a.mode != "plain":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        if a.tls_1_1_only:
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
            ctx.minimum_version = ssl.TLSVersion.TLSv1_1
            ctx.maximum_version = ssl.TLSVersion.TLSv1_1

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login.decode() == a.user and auth_data.password.decode() == a.password
        return AuthResult(success=ok, handled=False, auth_data=[mechanism, auth_data.login.decode()] if ok else None)

    handler = Recorder(a.out)

    def factory():
        kw = {}
        if a.user:
            kw["authenticator"] = authenticator
            kw["auth_require_tls"] = a.mode == "starttls" and not a.login_unencrypted
            if a.only_login:
                kw["auth_exclude_mechanism"] = ["PLAIN"]
        if a.mode == "starttls":
            kw["tls_context"] = ctx
            kw["require_starttls"] = True
        return SMTP(handler, hostname="peer.test", enable_SMTPUTF8=True, **kw)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, host="127.0.0.1", port=0, ssl=ctx if a.mode == "tls" else None))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


main()
