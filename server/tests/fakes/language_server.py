"""A stand-in for Antigravity's language server, for tests: answers GetUserStatus on a free port of
127.0.0.1 (HTTPS with a self-signed certificate unless --plain) with the JSON of --answer, read
afresh on each call, and only with the right CSRF token (--csrf_token, else ANTIGRAVITY_CSRF_TOKEN
in its environment, as the agy agent takes it). With --summary FILE it also answers
RetrieveUserQuotaSummary with that file; without, 404 as the IDE's older servers do. It prints its
port as its first line.

Start it through a link whose name holds "language_server", so it is found like the real one:
    ln -s "$(command -v python3)" DIR/language_server_linux_x64
    DIR/language_server_linux_x64 language_server.py --app_data_dir antigravity --csrf_token T --answer FILE
"""

import argparse
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATUS_PATH = "/exa.language_server_pb.LanguageServerService/GetUserStatus"
SUMMARY_PATH = "/exa.language_server_pb.LanguageServerService/RetrieveUserQuotaSummary"
CERTIFICATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "self-signed.pem")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--csrf_token", default=os.environ.get("ANTIGRAVITY_CSRF_TOKEN"))
    parser.add_argument("--answer", required=True)
    parser.add_argument("--summary")
    parser.add_argument("--plain", action="store_true")
    args, _ = parser.parse_known_args()

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            answer = {STATUS_PATH: args.answer, SUMMARY_PATH: args.summary}.get(self.path)
            if answer is None:
                return self._answer(404, b"{}")
            if self.headers.get("X-Codeium-Csrf-Token") != args.csrf_token:
                return self._answer(403, b"{}")
            with open(answer, "rb") as f:
                self._answer(200, f.read())

        def _answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERTIFICATE)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
