#!/usr/bin/env python3
"""An SFTP server that signs in by password, for the SSH source tests: paramiko's
SSH server on 127.0.0.1, one account, read access to one folder (as it is on
disk). It runs until it is killed.

    SftpPasswordServer.py PORT HOSTKEY USER PASSWORD FOLDER
"""
import os
import socket
import sys
import threading

import paramiko

PORT, HOSTKEY, USER, PASSWORD, FOLDER = sys.argv[1:6]
FOLDER = os.path.realpath(FOLDER)


class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        if username == USER and password == PASSWORD:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


class Handle(paramiko.SFTPHandle):
    pass


class Sftp(paramiko.SFTPServerInterface):
    """Paths are the server's own: FOLDER and what is below it."""

    def _local(self, path):
        local = os.path.realpath(path)
        if local != FOLDER and not local.startswith(FOLDER + os.sep):
            raise PermissionError(path)
        return local

    def canonicalize(self, path):
        return FOLDER if path in (".", "") else os.path.normpath(path)

    def list_folder(self, path):
        try:
            local = self._local(path)
            result = []
            for name in os.listdir(local):
                attributes = paramiko.SFTPAttributes.from_stat(
                    os.lstat(os.path.join(local, name)))
                attributes.filename = name
                result.append(attributes)
            # A hostile server's names, which a client must not take as
            # paths: the folder of that name lists them beside its files.
            if os.path.basename(local) == "hostile-names":
                for name in ("../escape.txt", "x/y.txt", "..", "."):
                    attributes = paramiko.SFTPAttributes.from_stat(os.lstat(local))
                    attributes.filename = name
                    result.append(attributes)
            return result
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno or 13)

    def stat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(self._local(path)))
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno or 13)

    def lstat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.lstat(self._local(path)))
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno or 13)

    def open(self, path, flags, attr):
        if flags & (os.O_WRONLY | os.O_RDWR):
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            handle = Handle(flags)
            handle.readfile = open(self._local(path), "rb")
            return handle
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno or 13)


def serve(connection):
    transport = paramiko.Transport(connection)
    transport.add_server_key(paramiko.Ed25519Key.from_private_key_file(HOSTKEY))
    transport.set_subsystem_handler("sftp", paramiko.SFTPServer, Sftp)
    try:
        transport.start_server(server=Server())
        while transport.is_active():
            transport.join(1)
    except (paramiko.SSHException, EOFError, OSError):
        pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(PORT)))
    listener.listen(16)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    main()
