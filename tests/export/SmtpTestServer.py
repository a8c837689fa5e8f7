#!/usr/bin/python3
"""The local SMTP server of the mail tests (aiosmtpd on 127.0.0.1).

Serve: writes its port to --port-file once it listens, every message it
accepts to <dir>/message-N.eml and one line per event to <dir>/events.log
("AUTH tls" or "AUTH clear", "MAIL <from>", "RCPT <to>"). Ends on SIGTERM.

--parse FILE --out DIR: reads a stored message with Python's email parser
and writes DIR/parsed.json (subject, sender, recipients, body type and text,
attachment names) and DIR/attachment-N with each attachment's bytes.
"""
import argparse
import asyncio
import json
import os
import signal
import ssl
import sys
import email
from email import policy


def parse(path, out):
    with open(path, 'rb') as f:
        message = email.message_from_binary_file(f, policy=policy.default)
    body = message.get_body(preferencelist=('plain', 'html'))
    result = {
        'subject': message['Subject'],
        'from': message['From'],
        'to': [a.addr_spec for a in message['To'].addresses],
        'body_type': body.get_content_type(),
        'body': body.get_content(),
        'attachments': [],
    }
    for index, part in enumerate(message.iter_attachments()):
        result['attachments'].append(part.get_filename())
        with open(os.path.join(out, 'attachment-%d' % index), 'wb') as f:
            f.write(part.get_payload(decode=True))
    with open(os.path.join(out, 'parsed.json'), 'w', encoding='utf-8') as f:
        json.dump(result, f, ensure_ascii=False)


def serve(args):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    events = open(os.path.join(args.dir, 'events.log'), 'a', buffering=1)
    count = [0]

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, options):
            events.write('MAIL %s\n' % address)
            envelope.mail_from = address
            return '250 OK'

        async def handle_RCPT(self, server, session, envelope, address, options):
            events.write('RCPT %s\n' % address)
            envelope.rcpt_tos.append(address)
            return '250 OK'

        async def handle_DATA(self, server, session, envelope):
            with open(os.path.join(args.dir, 'message-%d.eml' % count[0]), 'wb') as f:
                f.write(envelope.original_content)
            count[0] += 1
            return '250 Message accepted'

    def authenticator(server, session, envelope, mechanism, auth_data):
        events.write('AUTH %s\n' % ('tls' if session.ssl else 'clear'))
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == b'alice'
              and auth_data.password == b'secret')
        return AuthResult(success=ok)

    kwargs = {}
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        kwargs['tls_context'] = context
        kwargs['require_starttls'] = True
    if args.auth:
        kwargs['authenticator'] = authenticator
        kwargs['auth_required'] = True
        kwargs['auth_require_tls'] = bool(args.cert)
    controller = Controller(Handler(), hostname='127.0.0.1', port=0, **kwargs)
    # Port 0: aiosmtpd's start-up probe cannot reach a port it does not know,
    # so bind ourselves first.
    import socket
    probe = socket.socket()
    probe.bind(('127.0.0.1', 0))
    port = probe.getsockname()[1]
    probe.close()
    controller.port = port
    controller.start()
    with open(args.port_file + '.tmp', 'w') as f:
        f.write(str(port))
    os.rename(args.port_file + '.tmp', args.port_file)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--port-file')
    parser.add_argument('--dir')
    parser.add_argument('--cert')
    parser.add_argument('--key')
    parser.add_argument('--auth', action='store_true')
    parser.add_argument('--parse')
    parser.add_argument('--out')
    args = parser.parse_args()
    if args.parse:
        parse(args.parse, args.out)
        return
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    serve(args)


if __name__ == '__main__':
    main()
