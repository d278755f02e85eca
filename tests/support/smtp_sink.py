"""An SMTP sink for the tests on 127.0.0.1: prints "READY" once it listens,
then one JSON line per message received (envelope sender and recipients,
the message, the login used). With USER and PASSWORD, it takes mail only
after AUTH with them (over plain SMTP: the tests' loopback server).

Usage: smtp_sink.py PORT [USER PASSWORD]
"""

import asyncio
import json
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

port = int(sys.argv[1])
user = sys.argv[2] if len(sys.argv) > 3 else None
password = sys.argv[3] if len(sys.argv) > 3 else None


class Handler:
    async def handle_DATA(self, server, session, envelope):
        login = None
        if isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode()
        print(json.dumps({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                          "data": envelope.content.decode("utf-8", "replace"),
                          "login": login}), flush=True)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
          and auth_data.password.decode() == password)
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


async def main():
    options = {}
    if user is not None:
        options = dict(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Handler(), **options), "127.0.0.1", port)
    print("READY", flush=True)
    await server.serve_forever()


asyncio.run(main())
